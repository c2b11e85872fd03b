// Raw host record bytes. Thread: owner's.
#include "CRecordBuffer.h"

#include <cstring>
#include <stdexcept>

namespace qv {
namespace harness {

// Holds a host record as bytes and moves integers in and out of it least significant byte first,
// whatever the byte order of the machine; the size is fixed at construction, and an offset that
// fails the bounds check throws std::out_of_range.
static_assert(sizeof(void*) == 4, "host records carry 32-bit pointers");

CRecordBuffer::CRecordBuffer(size_t size, uint8_t fill) : m_bytes(size, fill), m_fill(fill) {}

void CRecordBuffer::Put8(size_t offset, uint8_t value) { m_bytes.at(offset) = value; }

void CRecordBuffer::Put32(size_t offset, uint32_t value) {
    if (offset + 4 > m_bytes.size()) throw std::out_of_range("record offset");
    for (int i = 0; i < 4; ++i) m_bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void CRecordBuffer::PutPointer(size_t offset, const void* pointer) {
    Put32(offset, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)));
}

uint8_t CRecordBuffer::Get8(size_t offset) const { return m_bytes.at(offset); }

uint32_t CRecordBuffer::Get32(size_t offset) const {
    if (offset + 4 > m_bytes.size()) throw std::out_of_range("record offset");
    uint32_t value = 0;
    // Starts at the highest byte, so that each shift moves it further up: bytes 78 56 34 12 give
    // 0x12345678.
    for (int i = 3; i >= 0; --i) value = (value << 8) | m_bytes[offset + i];
    return value;
}

}  // namespace harness
}  // namespace qv

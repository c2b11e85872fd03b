// A host record as raw bytes: a buffer of fixed size, pre-filled with a sentinel byte, with
// little-endian reads and writes at byte offsets. The harness builds every request and reply
// this way, independently of the plug-in's own record structs. Thread: owner's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv {
namespace harness {

class CRecordBuffer {
public:
    explicit CRecordBuffer(size_t size = 256, uint8_t fill = 0);

    void Put8(size_t offset, uint8_t value);
    void Put32(size_t offset, uint32_t value);
    void PutPointer(size_t offset, const void* pointer);  // stored as 32 bits
    uint8_t Get8(size_t offset) const;
    uint32_t Get32(size_t offset) const;
    int32_t GetI32(size_t offset) const { return static_cast<int32_t>(Get32(offset)); }

    uint8_t* Data() { return m_bytes.data(); }
    const uint8_t* Data() const { return m_bytes.data(); }
    size_t Size() const { return m_bytes.size(); }
    uint8_t Fill() const { return m_fill; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    uint8_t m_fill;
};

}  // namespace harness
}  // namespace qv

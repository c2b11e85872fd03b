// The records that the host and the plug-in exchange through the eight entry points and the
// host callback, laid out at their fixed byte offsets for 32-bit x86 (little-endian, 32-bit
// pointers). Only the named fields are ever read or written; the reserved arrays stand for
// bytes that stay exactly as the host left them. Thread: any (plain data).
#pragma once

#if defined(__i386__)

#include <cstddef>
#include <cstdint>

namespace qv {

struct SHostMessageRecord;
struct SHostReplyRecord;

// The host's callback; its return value is not used.
typedef int (*HostCallbackFn)(SHostMessageRecord* message, SHostReplyRecord* reply);

const uint32_t kHostMessageSize = 184;
const uint32_t kHostReplySize = 12;
const uint32_t kRecordVersion = 1;
const uint32_t kOwnerIdMask = 0x0FFF0000;  // bits 16 to 27 of a Write identifier

// Built and zero-filled by the plug-in for every log line and document.
struct SHostMessageRecord {
    uint32_t size;        // 0x00: 184
    uint32_t version;     // 0x04: 1
    uint32_t length;      // 0x08: log line: characters + 1; document: characters
    const char* text;     // 0x0C: zero-terminated, valid during the call
    uint32_t pluginId;    // 0x10
    uint32_t zero14;      // 0x14
    uint32_t category;    // 0x18
    uint32_t type;        // 0x1C
    uint32_t zero20;      // 0x20
    uint32_t zero24;      // 0x24
    int32_t level;        // 0x28: log lines only
    uint8_t zeroTail[kHostMessageSize - 0x2C];  // 0x2C to 0xB7
};

struct SHostReplyRecord {
    uint32_t size;     // 0x00: 12
    uint32_t version;  // 0x04: 1
    int32_t result;    // 0x08: 0 when sent, non-zero from the host on failure
};

struct SLoadRequest {
    uint8_t reserved00[0x0C];
    HostCallbackFn callback;  // 0x0C
};

struct SLoadReply {
    uint8_t reserved00[0x08];
    uint32_t pluginId;        // 0x08
    uint32_t word0C;          // 0x0C
    uint32_t word10;          // 0x10
    uint32_t typeWord2;       // 0x14
    uint32_t word18;          // 0x18
    uint32_t word1C;          // 0x1C
    uint32_t word20;          // 0x20
    uint32_t typeWord1;       // 0x24
    uint32_t word28;          // 0x28
    uint8_t reserved2C[0x08];
    uint8_t registrationFlag; // 0x34
    uint8_t byte35;           // 0x35
    uint8_t byte36;           // 0x36
    uint8_t byte37;           // 0x37
    uint8_t byte38;           // 0x38
    uint8_t byte39;           // 0x39
    uint8_t reserved3A[0x02];
    uint32_t word3C;          // 0x3C
};

// Requests of Unload, Open, Close, Read and Seek carry nothing the plug-in reads.
struct SPlainRequest {
    uint8_t reserved00[0x08];
};

struct SStatusReply08 {  // Unload, Close, Seek
    uint8_t reserved00[0x08];
    int32_t status;  // 0x08
};

struct SOpenReply {
    uint8_t reserved00[0x08];
    int32_t status;   // 0x08
    int32_t status2;  // 0x0C
};

struct SReadReply {
    uint8_t reserved00[0x10];
    int32_t bytesRead;  // 0x10
};

struct SWriteRequest {
    uint8_t reserved00[0x0C];
    uint8_t refuse;            // 0x0C
    uint8_t reserved0D[0x03];
    uint32_t length;           // 0x10
    const char* text;          // 0x14
    uint32_t messageId;        // 0x18
};

struct SWriteReply {
    uint8_t reserved00[0x10];
    int32_t status;  // 0x10
};

struct SIoctlRequest {
    uint8_t reserved00[0x08];
    uint32_t code;             // 0x08
    uint8_t reserved0C[0x08];
    uint32_t length;           // 0x14
    const char* text;          // 0x18
};

struct SIoctlReply {
    uint8_t reserved00[0x0C];
    int32_t status;  // 0x0C
};

#define QV_RECORD_AT(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field " is not at " #offset)

static_assert(sizeof(void*) == 4, "the host records use 32-bit pointers");
static_assert(sizeof(SHostMessageRecord) == kHostMessageSize, "HostMessage is 184 bytes");
QV_RECORD_AT(SHostMessageRecord, size, 0x00);
QV_RECORD_AT(SHostMessageRecord, version, 0x04);
QV_RECORD_AT(SHostMessageRecord, length, 0x08);
QV_RECORD_AT(SHostMessageRecord, text, 0x0C);
QV_RECORD_AT(SHostMessageRecord, pluginId, 0x10);
QV_RECORD_AT(SHostMessageRecord, zero14, 0x14);
QV_RECORD_AT(SHostMessageRecord, category, 0x18);
QV_RECORD_AT(SHostMessageRecord, type, 0x1C);
QV_RECORD_AT(SHostMessageRecord, zero20, 0x20);
QV_RECORD_AT(SHostMessageRecord, zero24, 0x24);
QV_RECORD_AT(SHostMessageRecord, level, 0x28);
QV_RECORD_AT(SHostMessageRecord, zeroTail, 0x2C);

static_assert(sizeof(SHostReplyRecord) == kHostReplySize, "HostReply is 12 bytes");
QV_RECORD_AT(SHostReplyRecord, size, 0x00);
QV_RECORD_AT(SHostReplyRecord, version, 0x04);
QV_RECORD_AT(SHostReplyRecord, result, 0x08);

QV_RECORD_AT(SLoadRequest, callback, 0x0C);

QV_RECORD_AT(SLoadReply, pluginId, 0x08);
QV_RECORD_AT(SLoadReply, word0C, 0x0C);
QV_RECORD_AT(SLoadReply, word10, 0x10);
QV_RECORD_AT(SLoadReply, typeWord2, 0x14);
QV_RECORD_AT(SLoadReply, word18, 0x18);
QV_RECORD_AT(SLoadReply, word1C, 0x1C);
QV_RECORD_AT(SLoadReply, word20, 0x20);
QV_RECORD_AT(SLoadReply, typeWord1, 0x24);
QV_RECORD_AT(SLoadReply, word28, 0x28);
QV_RECORD_AT(SLoadReply, registrationFlag, 0x34);
QV_RECORD_AT(SLoadReply, byte35, 0x35);
QV_RECORD_AT(SLoadReply, byte36, 0x36);
QV_RECORD_AT(SLoadReply, byte37, 0x37);
QV_RECORD_AT(SLoadReply, byte38, 0x38);
QV_RECORD_AT(SLoadReply, byte39, 0x39);
QV_RECORD_AT(SLoadReply, word3C, 0x3C);
static_assert(sizeof(SLoadReply) == 0x40, "Load reply ends after 0x3C");

QV_RECORD_AT(SStatusReply08, status, 0x08);
QV_RECORD_AT(SOpenReply, status, 0x08);
QV_RECORD_AT(SOpenReply, status2, 0x0C);
QV_RECORD_AT(SReadReply, bytesRead, 0x10);

QV_RECORD_AT(SWriteRequest, refuse, 0x0C);
QV_RECORD_AT(SWriteRequest, length, 0x10);
QV_RECORD_AT(SWriteRequest, text, 0x14);
QV_RECORD_AT(SWriteRequest, messageId, 0x18);
QV_RECORD_AT(SWriteReply, status, 0x10);

QV_RECORD_AT(SIoctlRequest, code, 0x08);
QV_RECORD_AT(SIoctlRequest, length, 0x14);
QV_RECORD_AT(SIoctlRequest, text, 0x18);
QV_RECORD_AT(SIoctlReply, status, 0x0C);

#undef QV_RECORD_AT

}  // namespace qv

#endif  // __i386__

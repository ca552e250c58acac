/*
 * Reads and rewrites the Multi-Picture Format index inside an APP2 payload. EntriesOf checks the
 * "MPF\0" prefix, opens the TIFF data after it, finds the MPEntry tag in the index directory, and
 * returns where its 16-byte entries start and how many there are. It also fills the caller's tiff,
 * which MpfImages uses to read each entry's size and offset and MoveMpfImages uses to write new
 * ones at the same places.
 */
#include "Mpf.h"

#include "Tiff.h"

#include <cstring>
#include <optional>

namespace picture {

namespace {

constexpr uint16_t kMpEntry = 0xB002;
constexpr uint16_t kUndefined = 7;
constexpr uint32_t kEntrySize = 16;

// The index's entries: where they start in the TIFF data and how many.
struct MpEntries {
    uint64_t at = 0;
    uint32_t count = 0;
};

// Templated on the byte type so MpfImages can pass a read-only payload and MoveMpfImages a
// writable one.
template <typename Byte>
std::optional<MpEntries> EntriesOf(std::span<Byte> payload, std::optional<TiffData>& tiff)
{
    if (!IsMpfPayload(payload)) return std::nullopt;
    uint32_t indexIfd = 0;
    tiff = TiffData::Open(payload.subspan(kMpfHeaderOffset), indexIfd);
    if (!tiff) return std::nullopt;
    const std::optional<TiffEntry> entry = tiff->find(indexIfd, kMpEntry);
    // Type 7 is TIFF's UNDEFINED, and the count must be a whole number of entries: 48 bytes give 3
    // images, 40 are refused.
    if (!entry || entry->type != kUndefined || entry->count % kEntrySize != 0) return std::nullopt;
    const uint32_t count = entry->count / kEntrySize;
    // Sixteen bytes or more never fit in the entry itself.
    if (count == 0 || !tiff->contains(entry->valueOrOffset, entry->count)) return std::nullopt;
    // Entries laid over the header or the directory would rewrite them as
    // they are moved.
    uint16_t tags = 0;
    tiff->entryCount(indexIfd, tags);
    const uint64_t start = entry->valueOrOffset, end = start + entry->count;
    // A directory is a 2-byte tag count, 12 bytes per tag and a 4-byte next offset: at 8 with 3
    // tags it ends at 50, so entries at 40 to 72 are refused.
    const uint64_t directoryEnd = uint64_t(indexIfd) + 2 + uint64_t(tags) * 12 + 4;
    if (start < 8 || (start < directoryEnd && end > indexIfd)) return std::nullopt;
    return MpEntries{entry->valueOrOffset, count};
}

}  // namespace

bool IsMpfPayload(std::span<const uint8_t> payload)
{
    return payload.size() >= kMpfHeaderOffset && std::memcmp(payload.data(), "MPF\0", 4) == 0;
}

std::vector<MpfImage> MpfImages(std::span<const uint8_t> payload)
{
    std::optional<TiffData> tiff;
    const std::optional<MpEntries> entries = EntriesOf(payload, tiff);
    std::vector<MpfImage> images;
    // Without an index the loop never runs and the list is empty, so tiff is only used once
    // EntriesOf has opened it.
    for (uint32_t i = 0; entries && i < entries->count; ++i) {
        MpfImage image;
        const uint64_t at = entries->at + uint64_t(i) * kEntrySize;
        // Each entry holds attribute at +0, size at +4 and offset at +8.
        tiff->u32(at + 4, image.size);
        tiff->u32(at + 8, image.offset);
        images.push_back(image);
    }
    return images;
}

int MoveMpfImages(std::span<uint8_t> payload, const MpfPlace& before, const MpfPlace& after)
{
    std::optional<TiffData> tiff;
    const std::optional<MpEntries> entries = EntriesOf(payload, tiff);
    int changed = 0;
    for (uint32_t i = 0; entries && i < entries->count; ++i) {
        const uint64_t at = entries->at + uint64_t(i) * kEntrySize;
        uint32_t offset = 0;
        if (!tiff->u32(at + 8, offset)) break;
        // The primary entry keeps offset 0 and gets the new primaryEnd as its size, which counts
        // from the start of the file; a value over 32 bits is not written.
        if (i == 0 && offset == 0) {
            if (after.primaryEnd <= UINT32_MAX && tiff->put32(at + 4, uint32_t(after.primaryEnd))) ++changed;
            continue;
        }
        const uint64_t where = before.header + offset;
        if (offset == 0 || where < before.primaryEnd) continue;
        // With before at header 30 and primaryEnd 1000, offset 1200 lies at 1230; with after's
        // primaryEnd 900 and header 30 it moves to 1130, written as offset 1100.
        const uint64_t moved = where - before.primaryEnd + after.primaryEnd;
        // A position before the new header or more than 32 bits past it cannot be written as an
        // offset, so that entry is left.
        if (moved < after.header || moved - after.header > UINT32_MAX) continue;
        if (tiff->put32(at + 8, uint32_t(moved - after.header))) ++changed;
    }
    return changed;
}

}  // namespace picture

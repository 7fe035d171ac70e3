// SourceFile.h - the file a download sends: opened without blocking, regular files only, and read
// where it lies. The file is mapped, so a chunk goes from the system's page cache to the link without
// a copy in between; a file that shrinks while it is sent is an error of the download, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korcomm {

class SourceFile {
public:
    enum class Access { Mapped, Read };
    // Read: every piece is read into a buffer of the file's own (what a file that cannot be mapped gets).
    explicit SourceFile(Access access = Access::Mapped) : m_access(access) { }
    ~SourceFile();
    SourceFile(const SourceFile &) = delete;
    SourceFile &operator=(const SourceFile &) = delete;

    // Opens without blocking (a FIFO or a device node would hold the call in open or read) and takes
    // regular files only; the size is the open file's own. False: missing, unreadable or no file.
    bool Open(const char *name);
    uint64_t size() const { return m_size; }
    // Mapped: a piece stays where it is until the file is closed; else the next piece takes its place.
    bool mapped() const { return m_map != nullptr; }

    // Reads exactly `n` bytes at `offset` into `out`: false if the file ends early or fails.
    bool ReadAt(uint64_t offset, uint8_t *out, size_t n) const;
    // The `n` bytes at `offset` and their CRC-32, valid until the next call: false if the file ends
    // before them or cannot be read (it changed while it was sent).
    bool Piece(uint64_t offset, size_t n, std::span<const uint8_t> &out, uint32_t &crc);

    // The device holds every byte before `offset`: the mapping lets go of their pages (the system keeps
    // them cached), so that a large file does not stay mapped whole until the download ends.
    void Release(uint64_t offset);

private:
    Access m_access;
    int m_fd = -1;
    uint64_t m_size = 0;
    const uint8_t *m_map = nullptr;
    uint64_t m_released = 0;      // the mapping's pages before this offset are let go
    bool m_guarded = false;       // this file holds the bus-error guard (see SourceFile.cpp)
    std::vector<uint8_t> m_piece; // a piece read, when the file is not mapped
};

} // namespace korcomm

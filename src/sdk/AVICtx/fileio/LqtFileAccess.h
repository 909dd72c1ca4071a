// Routes the movie library's file access through a FileIOInstance.
//
// libquicktime takes a path and calls the C library's fopen/fread/fseeko/
// ftello/fwrite/fclose and stat itself. This unit defines its own fopen,
// fopen64, stat and stat64: while a LqtFileAccess scope is armed on the
// calling thread, a call for the armed path gets a stdio stream made with
// fopencookie over the file object (and stat reports the object's size);
// every other call goes on to the C library's own function (dlsym
// RTLD_NEXT). The scope must cover the whole library call that opens the
// path (the library opens it more than once); the streams it hands out stay
// valid after the scope ends, until the library closes them, and the last
// close closes the file object. A file object already open when the scope
// is armed is used as it is (not opened again).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class FileIOInstance;

class LqtFileAccess {
public:
    // mode: "rb", "rb+", "wb+" or "wb", given to the file object's Open.
    LqtFileAccess(const std::string& utf8Path, const char16_t* widePath, FileIOInstance* file,
                  const char16_t* mode);
    ~LqtFileAccess();
    LqtFileAccess(const LqtFileAccess&) = delete;
    LqtFileAccess& operator=(const LqtFileAccess&) = delete;

    // The streams read these n bytes at offset in place of the file's own,
    // for as long as they are open; the file is not changed. For reading
    // only: a write over the range is not seen by a later read.
    void ServeInstead(int64_t offset, const uint8_t* bytes, size_t n);
    // The same without a copy: the bytes stay valid while owner lives, which
    // the streams hold until they close. What the served bytes cover of a
    // read is not read from the file (stretches of it read before, served
    // again).
    void ServeInstead(int64_t offset, std::shared_ptr<const void> owner, const uint8_t* bytes, size_t n);

    // Streams handed out while armed.
    int StreamsOpened() const;

    // The mode for opening a movie for reading and writing: "rb+" when the
    // file exists (tested by opening it "rb" through the object and closing
    // it again), else "wb+".
    static const char16_t* ReadWriteMode(FileIOInstance* file, const char16_t* widePath);

    // Write buffer of streams opened for writing (reading streams keep the
    // C library's small default: the library seeks before most reads, and a
    // seek drops what the buffer held).
    static constexpr size_t kWriteBuffer = 1u << 20;

private:
    void* m_armed = nullptr;
    void* m_previous = nullptr;
};

// A FUSE file system for the tests, with three files:
//   waits       a read of it waits until it is interrupted, then fails with EINTR
//   line        holds "typed\nnext", read at once
//   flush-fails takes every write, and every close of it fails with EDQUOT
//               once it holds more than 200 bytes, as a file system that
//               reports a quota only at close does
//   counted     takes every write, and counts every close of it: each close
//               of a descriptor is a round trip here (FLUSH), as on NFS
//   closes      reads as the number of closes of counted so far, in decimal
//   held        takes every write, but each waits until release is written
//   holding     reads as the number of writes of held waiting now, in decimal
//   release     a write to it lets held's writes go, and all later ones
// usage: waiting_fs MOUNT-POINT   (stays in the foreground until unmounted)
#define FUSE_USE_VERSION 31

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fuse.h>
#include <sys/stat.h>

namespace {

constexpr std::string_view lineContent = "typed\nnext";
constexpr off_t waitsSize = 1 << 20;

std::mutex lock;
std::string written;     // what flush-fails holds
std::string countedText; // what counted holds
unsigned closesCounted = 0;
std::string heldText; // what held holds
unsigned writesHeld = 0;
bool released = false;
std::condition_variable releasedChanged;

enum class Name { none, root, waits, line, flushFails, counted, closes, held, holding, release };

Name NameOf(const char* path)
{
    constexpr std::pair<std::string_view, Name> names[] = {
        {"/", Name::root},
        {"/waits", Name::waits},
        {"/line", Name::line},
        {"/flush-fails", Name::flushFails},
        {"/counted", Name::counted},
        {"/closes", Name::closes},
        {"/held", Name::held},
        {"/holding", Name::holding},
        {"/release", Name::release},
    };
    for (const auto& [named, name] : names) {
        if (named == path) {
            return name;
        }
    }
    return Name::none;
}

// What a writable file holds: flush-fails, counted or held.
std::string& TextOf(Name name) { return name == Name::counted ? countedText : name == Name::held ? heldText : written; }

// What closes or holding reads as.
std::string CountOf(Name name) { return std::to_string(name == Name::closes ? closesCounted : writesHeld); }

bool Writable(Name name) { return name == Name::flushFails || name == Name::counted || name == Name::held; }

int GetAttributes(const char* path, struct stat* status, fuse_file_info* /*file*/)
{
    *status = {};
    status->st_nlink = 1;
    switch (NameOf(path)) {
    case Name::root:
        status->st_mode = S_IFDIR | 0755;
        status->st_nlink = 2;
        return 0;
    case Name::waits:
        status->st_mode = S_IFREG | 0644;
        status->st_size = waitsSize;
        return 0;
    case Name::line:
        status->st_mode = S_IFREG | 0644;
        status->st_size = static_cast<off_t>(lineContent.size());
        return 0;
    case Name::flushFails:
    case Name::counted:
    case Name::held: {
        const std::lock_guard<std::mutex> held(lock);
        status->st_mode = S_IFREG | 0644;
        status->st_size = static_cast<off_t>(TextOf(NameOf(path)).size());
        return 0;
    }
    case Name::closes:
    case Name::holding: {
        const std::lock_guard<std::mutex> held(lock);
        status->st_mode = S_IFREG | 0444;
        status->st_size = static_cast<off_t>(CountOf(NameOf(path)).size());
        return 0;
    }
    case Name::release:
        status->st_mode = S_IFREG | 0200;
        return 0;
    case Name::none:
        break;
    }
    return -ENOENT;
}

int Open(const char* path, fuse_file_info* file)
{
    if (NameOf(path) == Name::none || NameOf(path) == Name::root) {
        return -ENOENT;
    }
    file->direct_io = 1; // every read and write reaches this server, none the page cache
    return 0;
}

// Copies from content at offset into data, as a read of it.
int ReadFrom(std::string_view content, char* data, std::size_t size, off_t offset)
{
    if (offset >= static_cast<off_t>(content.size())) {
        return 0;
    }
    const std::string_view part = content.substr(static_cast<std::size_t>(offset), size);
    std::memcpy(data, part.data(), part.size());
    return static_cast<int>(part.size());
}

int Read(const char* path, char* data, std::size_t size, off_t offset, fuse_file_info* /*file*/)
{
    switch (NameOf(path)) {
    case Name::waits:
        // Looks every millisecond for the kernel's interrupt of this read.
        while (fuse_interrupted() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -EINTR;
    case Name::line:
        return ReadFrom(lineContent, data, size, offset);
    case Name::flushFails:
    case Name::counted:
    case Name::held: {
        const std::lock_guard<std::mutex> held(lock);
        return ReadFrom(TextOf(NameOf(path)), data, size, offset);
    }
    case Name::closes:
    case Name::holding: {
        const std::lock_guard<std::mutex> held(lock);
        return ReadFrom(CountOf(NameOf(path)), data, size, offset);
    }
    default:
        return -EISDIR;
    }
}

int Write(const char* path, const char* data, std::size_t size, off_t offset, fuse_file_info* /*file*/)
{
    std::unique_lock<std::mutex> held(lock);
    if (NameOf(path) == Name::release) {
        released = true;
        releasedChanged.notify_all();
        return static_cast<int>(size);
    }
    if (!Writable(NameOf(path))) {
        return -EACCES;
    }
    if (NameOf(path) == Name::held) {
        ++writesHeld;
        releasedChanged.wait(held, [] {
            return released;
        });
        --writesHeld;
    }
    std::string& text = TextOf(NameOf(path));
    const auto at = static_cast<std::size_t>(offset);
    if (text.size() < at + size) {
        text.resize(at + size);
    }
    text.replace(at, size, data, size);
    return static_cast<int>(size);
}

int Truncate(const char* path, off_t size, fuse_file_info* /*file*/)
{
    if (!Writable(NameOf(path))) {
        return -EACCES;
    }
    const std::lock_guard<std::mutex> held(lock);
    TextOf(NameOf(path)).resize(static_cast<std::size_t>(size));
    return 0;
}

// More than the program's first write-out of 128 bytes, less than the
// listing: only a close after the last write-out fails.
constexpr std::size_t quota = 200;

int Flush(const char* path, fuse_file_info* /*file*/)
{
    const std::lock_guard<std::mutex> held(lock);
    if (NameOf(path) == Name::counted) {
        ++closesCounted;
    }
    if (NameOf(path) != Name::flushFails) {
        return 0;
    }
    return written.size() > quota ? -EDQUOT : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        return 2;
    }
    fuse_operations operations{};
    operations.getattr = GetAttributes;
    operations.open = Open;
    operations.read = Read;
    operations.write = Write;
    operations.truncate = Truncate;
    operations.flush = Flush;
    std::string name = argv[0];
    std::string foreground = "-f";
    std::string mountPoint = argv[1];
    char* arguments[] = {name.data(), foreground.data(), mountPoint.data(), nullptr};
    return fuse_main(3, arguments, &operations, nullptr);
}

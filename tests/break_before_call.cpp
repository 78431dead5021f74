// Preloaded into the program (LD_PRELOAD): raises SIGINT just before a read
// of standard input or a write to standard output, as BREAK_BEFORE ("read"
// or "write") says: before the call of that kind numbered BREAK_AT (1, the
// first, if it says nothing), as many times as BREAKS says (1 if it says
// nothing). That is a break that comes after the program's last look for
// one and before the call begins, as when the program is preempted there.
// It defines read and write itself, which the C library's fortified inline
// versions of them would clash with.
#undef _FORTIFY_SOURCE

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <unistd.h>

namespace {

int calls = 0; // of the kind BREAK_BEFORE names, so far

int Setting(const char* name, int otherwise)
{
    const char* const value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : otherwise;
}

void BreakBefore(const char* call)
{
    const char* const wanted = std::getenv("BREAK_BEFORE");
    if (wanted == nullptr || std::strcmp(wanted, call) != 0 || ++calls != Setting("BREAK_AT", 1)) {
        return;
    }
    for (int count = Setting("BREAKS", 1); count > 0; --count) {
        raise(SIGINT);
    }
}

template <typename Call> Call Next(const char* name) { return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name)); }

} // namespace

extern "C" ssize_t read(int descriptor, void* data, size_t size)
{
    static const auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
    if (descriptor == STDIN_FILENO) {
        BreakBefore("read");
    }
    return next(descriptor, data, size);
}

extern "C" ssize_t write(int descriptor, const void* data, size_t size)
{
    static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
    if (descriptor == STDOUT_FILENO) {
        BreakBefore("write");
    }
    return next(descriptor, data, size);
}

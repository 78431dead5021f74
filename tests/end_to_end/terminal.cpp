// The fixture's terminal: the program started at a pseudo-terminal, and
// what the terminal shows of its output, Wine's rendering taken out.
#include "program_fixture.h"

#include <poll.h>
#include <sys/syscall.h>
#include <termios.h>

namespace {

// What the program wrote, from what its terminal received. Under Wine the
// terminal is rendered by Wine's console, which wraps each line in escapes
// that hide and show the cursor and ends it with CR CR LF: those are taken out.
std::string Unrendered(std::string text)
{
    if (!underWine) {
        return text;
    }
    const struct {
        std::string_view rendered;
        std::string_view written;
    } renderings[] = {{"\x1b[?25l", ""}, {"\x1b[?25h", ""}, {"\r\r\n", "\r\n"}};
    for (const auto& r : renderings) {
        for (std::size_t at = 0; (at = text.find(r.rendered, at)) != std::string::npos; at += r.written.size()) {
            text.replace(at, r.rendered.size(), r.written);
        }
    }
    return text;
}

// Whether a run at a terminal has ended: child itself, or under Wine the
// program in its session (under a Windows parent, which outlives it) once
// it has been seen there.
std::function<bool()> RunEnds(const Child& child)
{
#ifdef UNDER_WINE
    return [&child, seen = false]() mutable {
        const bool there = ProgramUnder(child).pid != -1;
        seen = seen || there;
        return HasEnded(child) || (seen && !there);
    };
#else
    return [&child] {
        return HasEnded(child);
    };
#endif
}

} // namespace

Child ProgramTest::StartAtTerminal(const Terminal& terminal, const std::vector<std::string>& command, int input)
{
    return StartCommand(
        command, {.input = input == closed ? terminal.slave : input, .output = terminal.slave, .ownTerminal = true});
}

bool WaitingForInput(const Child& child)
{
#ifdef UNDER_WINE
    // Under a Windows parent, which waits for it, the program itself.
    const Child program = ProgramUnder(child);
    return program.pid != -1 && WaitsInWine(program);
#else
    return WaitUntilBlockedIn(child, {SYS_read});
#endif
}

testing::AssertionResult ShowsTheListingAndWaits(const Terminal& terminal, const Child& child, bool readsTheTerminal)
{
    const std::function<bool()> ended = RunEnds(child);
    const std::string shown = ReadFromTerminal(terminal.master, ExpectedListing().size(), ended);
    if (shown != ExpectedListing()) {
        return testing::AssertionFailure() << "the terminal showed " << testing::PrintToString(shown)
                                           << (ended() ? ", and the run ended before it waited" : "");
    }
    if (!WaitingForInput(child)) {
        return testing::AssertionFailure() << "the run did not wait for input";
    }
    if (readsTheTerminal && !WaitUntilTerminalTakesKeys(terminal.master)) {
        return testing::AssertionFailure() << "the terminal did not take keys";
    }
    return testing::AssertionSuccess();
}

std::string ReadFromTerminal(int master, std::size_t count, const std::function<bool()>& ended)
{
    std::string text;
    // Each look takes what has come; a run that had ended before it wrote
    // all it will, so that look is the last.
    WaitUntil([&] {
        const bool hadEnded = ended && ended();
        pollfd watched{master, POLLIN, 0};
        while (poll(&watched, 1, 0) > 0) {
            char chunk[512];
            const ssize_t got = read(master, chunk, sizeof chunk);
            if (got <= 0) {
                return true;
            }
            text.append(chunk, static_cast<std::size_t>(got));
        }
        return Unrendered(text).size() >= count || hadEnded;
    });
    // Wine's console may have begun the escapes that follow the last line.
    return underWine ? Unrendered(text).substr(0, count) : text;
}

bool WaitUntilTerminalTakesKeys(int master)
{
    // Wine's console takes each character as typed, CR unchanged.
    return !underWine || WaitUntil([&] {
        termios settings{};
        return tcgetattr(master, &settings) != 0 || (settings.c_iflag & ICRNL) == 0;
    });
}

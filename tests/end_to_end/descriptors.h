// The fixture's descriptors: the kinds of input and output a test hands
// the program, each made one way (ProgramTest::Make, in descriptors.cpp).
#pragma once

#include <string>

#include "process.h"

// Which of the program's standard descriptors a test makes.
enum class Side { input, output };

// What the program's standard input or output is, where a test chooses
// among them: ProgramTest::Make makes each, and no other.
enum class Kind {
    null,              // /dev/null
    terminal,          // a pseudo-terminal (Terminal, below)
    file,              // a regular file in the test's folder, holding the text given
    pipe,              // a FIFO in the test's folder, its other end the test's, kept open
    nonBlockingPipe,   // the same, the program's end O_NONBLOCK
    fullPipe,          // output: a pipe full but for the room given, which nobody reads until the test does
    streamSocket,      // a local stream socket, its other end the test's, kept open
    datagramSocket,    // the same, of datagrams
    packetSocket,      // the same, of sequenced packets
    directory,         // input: the root folder, which a read fails on
    devFull,           // output: /dev/full
    devZero,           // input: /dev/zero
    closed,            // no descriptor at all
    pipeWithoutReader, // output: a pipe whose read end is closed
    wrongEndOfPipe,    // a pipe's wrong end (its read end as output, its write end as input), the other kept open
    localListener,     // a local stream socket that listens, with no connection
    tcpListener,       // a TCP socket on the loopback that listens, with no connection
};

// One of the program's standard descriptors as the test made it.
struct Channel {
    Kind kind = Kind::null;
    int program = closed; // what the program is given
    int test = closed;    // the test's side: the file itself, a pipe's or socket's other end, the terminal's master
    std::string path;     // its name in the file system, for strace's -P; empty where it has none
    std::string filler;   // what a full pipe was filled with
};

// A pseudo-terminal with output processing and echo off, so that the bytes
// the program writes reach the test unchanged. Enter and Ctrl-C act as typed.
struct Terminal {
    int master;
    int slave;
};

// launch, leaving the program no descriptor free for its copies of standard
// input and output when noneFree: standard error closed and at most 3 open,
// so that the copy of output takes standard error's slot.
Launch NoDescriptorFreeIf(bool noneFree, Launch launch);

// The paths the end-to-end tests use, which CTest gives them on their
// command line after GoogleTest's own options: each as --NAME=PATH, so
// that a path may hold any character, and the emulator's command, where
// the program runs under one, as --emulator=WORD, one a word.
#pragma once

#include <string>
#include <vector>

// The path given as --NAME=PATH, which may be empty. A test that asks for
// one not given fails, saying so.
const std::string& Path(const std::string& name);

// The command of the emulator the program runs under: empty where none.
const std::vector<std::string>& Emulator();

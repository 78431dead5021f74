// The end-to-end tests' main: GoogleTest takes its options, and the paths
// are what is left.
#include "paths.h"

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>

namespace {

std::map<std::string, std::vector<std::string>, std::less<>> given;

} // namespace

const std::string& Path(const std::string& name)
{
    const auto found = given.find(name);
    if (found == given.end() || found->second.size() != 1) {
        throw std::runtime_error("the tests were not given one --" + name + "=PATH (ctest gives them their paths)");
    }
    return found->second.front();
}

const std::vector<std::string>& Emulator()
{
    static const std::vector<std::string> none;
    const auto found = given.find("emulator");
    return found == given.end() ? none : found->second;
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int at = 1; at < argc; ++at) {
        const std::string_view argument = argv[at];
        const std::size_t equals = argument.find('=');
        if (!argument.starts_with("--") || equals == std::string_view::npos) {
            std::fprintf(stderr, "%s: not a GoogleTest option nor --NAME=PATH: %s\n", argv[0], argv[at]);
            return 2;
        }
        given[std::string(argument.substr(2, equals - 2))].emplace_back(argument.substr(equals + 1));
    }
    return RUN_ALL_TESTS();
}

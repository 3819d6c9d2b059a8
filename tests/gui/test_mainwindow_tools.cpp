// The tool query, called through the shared library a host loads, and
// exported by the program itself.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "ToolsParam.h"

namespace {

using ToolsParamFn = int32_t (*)(int32_t*, int32_t*, int32_t*);

// The library that provides the linked GetToolsParam, loaded again by path
// as a host would.
ToolsParamFn LoadFromLibrary(std::string& libraryPath)
{
    Dl_info info{};
    // dladdr finds the file that holds the linked GetToolsParam; failing that, no library can be
    // loaded by path.
    if (dladdr(reinterpret_cast<void*>(&GetToolsParam), &info) == 0 || info.dli_fname == nullptr)
        return nullptr;
    libraryPath = info.dli_fname;
    // RTLD_NOW resolves every symbol at load, so a broken library fails here and not on the call;
    // RTLD_LOCAL keeps its symbols out of the global scope.
    void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    // Null when the library does not export the name, which the tests assert against.
    return reinterpret_cast<ToolsParamFn>(dlsym(handle, "GetToolsParam"));
}

TEST(ToolsParam, AnswersTheRequestWordThroughTheSharedLibrary)
{
    std::string library;
    ToolsParamFn fn = LoadFromLibrary(library);
    ASSERT_NE(fn, nullptr);
    // The path proves the function came from the tools library and not from the test binary
    // itself.
    EXPECT_NE(library.find("libferrule_tools"), std::string::npos) << library;

    // The outputs start at -5 and -6 so that a write of 120 and 121 is seen, and the request word
    // is replaced in place by the answer word.
    int32_t request = FERRULE_TOOLS_REQUEST_WORD, first = -5, second = -6;
    EXPECT_EQ(fn(&request, &first, &second), 0);
    EXPECT_EQ(request, static_cast<int32_t>(FERRULE_TOOLS_ANSWER_WORD));
    EXPECT_EQ(first, 120);
    EXPECT_EQ(second, 121);
}

TEST(ToolsParam, AnyOtherWordOrANullPointerChangesNothing)
{
    std::string library;
    ToolsParamFn fn = LoadFromLibrary(library);
    ASSERT_NE(fn, nullptr);
    // Zero, the answer word itself, the word one above the request and -1 must all be refused.
    const int32_t words[] = {0, FERRULE_TOOLS_ANSWER_WORD, FERRULE_TOOLS_REQUEST_WORD + 1, -1};
    for (int32_t word : words) {
        int32_t request = word, first = 7, second = 8;
        EXPECT_EQ(fn(&request, &first, &second), -1);
        EXPECT_EQ(request, word);
        EXPECT_EQ(first, 7);
        EXPECT_EQ(second, 8);
    }
    int32_t request = FERRULE_TOOLS_REQUEST_WORD, first = 7, second = 8;
    // Each pointer is nulled in turn; every call is refused and leaves the other two values as
    // they were.
    EXPECT_EQ(fn(nullptr, &first, &second), -1);
    EXPECT_EQ(fn(&request, nullptr, &second), -1);
    EXPECT_EQ(fn(&request, &first, nullptr), -1);
    EXPECT_EQ(request, static_cast<int32_t>(FERRULE_TOOLS_REQUEST_WORD));
    EXPECT_EQ(first, 7);
    EXPECT_EQ(second, 8);
}

// The program sits two folders above this test (build/tests/<name>/).
TEST(ToolsParam, TheProgramExportsIt)
{
    std::error_code ec;
    // /proc/self/exe names this test binary; on failure ec is set and the test is skipped below.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // From build/tests/<name>/test, the first parent_path drops the file name and the next two
    // climb to build, giving build/ferrule.
    const auto program = self.parent_path().parent_path().parent_path() / "ferrule";
    if (ec || !std::filesystem::exists(program))
        GTEST_SKIP() << "the program is not built next to the tests: " << program;
    // nm -D lists only the dynamic symbol table, --defined-only drops undefined imports, and
    // stderr is discarded so the output holds symbols only.
    const std::string command = "nm -D --defined-only '" + program.string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        GTEST_SKIP() << "nm cannot be run";
    std::string out;
    std::array<char, 4096> buf{};
    // Reads in 4096-byte blocks until fread returns 0 at end of output.
    while (size_t n = fread(buf.data(), 1, buf.size(), pipe))
        out.append(buf.data(), n);
    const int rc = pclose(pipe);
    // A nonzero exit with output is still checked; only a failing nm that printed nothing skips.
    if (rc != 0 && out.empty())
        GTEST_SKIP() << "nm gave no output";
    // " T " marks a defined text symbol and the newline ends the name, so a longer name starting
    // with GetToolsParam does not match.
    EXPECT_NE(out.find(" T GetToolsParam\n"), std::string::npos);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

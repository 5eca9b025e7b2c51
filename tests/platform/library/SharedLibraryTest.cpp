#include "platform/library/SharedLibrary.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestUtil.hpp"
#include "image/OpenCVModule.hpp"

namespace pex::platform::library {
namespace {

namespace fs = std::filesystem;

TEST(SharedLibrary, ProgramFolderOnly) {
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
    EXPECT_EQ(ProgramDirectory(), folder.string());

    // The engine's own module lies beside every program that loads it.
    SharedLibrary module;
    ASSERT_TRUE(module.openBesideProgram(PEXIL_OPENCV_MODULE)) << module.error();
    EXPECT_NE(module.symbol("pexil_opencv_resize"), nullptr);
    EXPECT_TRUE(module.error().empty());

    // Names that could point elsewhere are refused before anything is tried.
    for (const char* name : {static_cast<const char*>(nullptr), "", "/usr/lib/libz.so.1", "../" PEXIL_OPENCV_MODULE,
                             "./" PEXIL_OPENCV_MODULE}) {
        SCOPED_TRACE(name ? name : "null");
        SharedLibrary library;
        EXPECT_FALSE(library.openBesideProgram(name));
        EXPECT_FALSE(library.isOpen());
        EXPECT_FALSE(library.error().empty());
    }

    // A library in the working folder is never taken: the name is looked up
    // in the program's folder and fails there.
    test::TempDir work;
    fs::copy_file(folder / PEXIL_OPENCV_MODULE, work.path() / "libplanted.so");
    test::ScopedWorkingDirectory cwd(work.path());
    SharedLibrary planted;
    EXPECT_FALSE(planted.openBesideProgram("libplanted.so"));
    EXPECT_NE(planted.error().find((folder / "libplanted.so").string()), std::string::npos) << planted.error();
    EXPECT_FALSE(planted.open("libplanted.so"));
}

}  // namespace
}  // namespace pex::platform::library

/*
 * Runs the FileSystem functions on real folders and checks the outcome with std::filesystem, so
 * that one implementation witnesses the other. Most tests build their entries in a temporary
 * folder of their own, and scoped helpers change the working directory or environment and put it
 * back. Two conventions run through the expectations: the path of an existing directory ends in
 * "/", and a path such as "/64000" names an embedded resource. Native names are bytes while the
 * functions take UTF-16 strings, so the tests cross between them with FromNative() and ToNative().
 */
#include "core/FileSystem.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestUtil.hpp"
#include "core/FileSystemSave.hpp"
#include "core/Resource.hpp"

namespace pex {
namespace {

namespace fs = std::filesystem;
using namespace FileSystem;

// Replaces earlier content. The stream is a temporary, so the file is flushed and closed before
// the next statement looks at it.
void WriteFile(const fs::path& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// proves that the file exists.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives the path without a trailing "/", unlike TempDir's str(), which ends in one.
String U(const fs::path& p) { return FromNative(p.string()); }

TEST(FileSystemPaths, InitialAndModulePath) {
    const FilePath initial = InitialPath();
    ASSERT_FALSE(initial.empty());
    EXPECT_TRUE(initial.endsWith(u"/"));
    test::TempDir dir;
    {
        // The block puts the working directory back before the rest of the test and before the
        // folder is deleted.
        test::ScopedWorkingDirectory cwd(dir.path());
        EXPECT_EQ(InitialPath(), initial);  // recorded once, not the current directory
    }

    const FilePath module = ModulePath();
    // Tied to the name of the test executable: renaming that target breaks this line.
    EXPECT_TRUE(module.endsWith(u"/pexil_tests")) << CharacterSet::ToUTF8(module);
    EXPECT_TRUE(Exists(module));
    EXPECT_FALSE(IsDirectory(module));
}

TEST(FileSystemPaths, NormalizePath) {
    test::TempDir dir;
    // The same existing folder is given without and with its "/", and both must come out with
    // exactly one. A missing path gets none, because nothing on disk says it is a directory.
    const String bare = U(dir.path());
    EXPECT_EQ(NormalizePath(bare), bare + u"/");
    EXPECT_EQ(NormalizePath(bare + u"/"), bare + u"/");
    EXPECT_EQ(NormalizePath(u"a\\b\\c.txt"), u"a/b/c.txt");
    EXPECT_EQ(NormalizePath(bare + u"/missing"), bare + u"/missing");
    EXPECT_EQ(NormalizePath(u""), u"");
}

TEST(FileSystemPaths, FullPathIsTextualAndMarksDirectories) {
    test::TempDir dir;
    const String root = dir.str();
    // Relative inputs below are resolved against this folder, which makes the full result
    // predictable.
    test::ScopedWorkingDirectory cwd(dir.path());

    // Asked twice with the same input: before the folder exists the result has no trailing "/",
    // afterwards it has one.
    EXPECT_EQ(FullPath(u"a\\b"), root + u"a/b");
    fs::create_directories(dir.path() / "a" / "b");
    EXPECT_EQ(FullPath(u"a\\b"), root + u"a/b/");

    // ".." is resolved in the text alone, so "x/../y" works although x does not exist. For missing
    // paths a trailing "/" is kept only if the caller wrote it: "/pexil-none/p/.." ends without
    // one, "/pexil-none/p/../" with one. A resource path passes through untouched.
    const struct {
        String in, out;
    } cases[] = {
        {u"", u""},
        {u"/64000", u"/64000"},
        {u"x/../y", root + u"y"},
        {u"./q/", root + u"q/"},
        {u".", root},
        {u"/pexil-none//p/./q", u"/pexil-none/p/q"},
        {u"/pexil-none/p/..", u"/pexil-none"},
        {u"/pexil-none/p/../", u"/pexil-none/"},
        {u"\\pexil-none\\p", u"/pexil-none/p"},
        {u"/", u"/"},
    };
    for (const auto& c : cases) EXPECT_EQ(FullPath(c.in), c.out) << CharacterSet::ToUTF8(c.in);
    // B becomes b but Ä stays: the letter outside ASCII is left alone.
    EXPECT_EQ(LowercaseFullPath(u"/pexil-none/ÄB/C.TXT"), u"/pexil-none/Äb/c.txt");
}

TEST(FileSystemPaths, Components) {
    // Paths below a folder that does not exist, so no trailing "/" is added.
    const struct {
        // The last dot decides, so archive.tar.gz has the base name archive.tar and the extension
        // gz, and .cfg has an empty base name. Dots in folder names do not count. Extensions come
        // back in lower case while file names keep theirs, and a resource path is its own file
        // name with no parent.
        String path, fileName, baseName, extension, parent;
    } cases[] = {
        {u"/pexil-none/dir/", u"dir", u"dir", u"", u"/pexil-none/"},
        {u"/pexil-none/x/archive.tar.gz", u"archive.tar.gz", u"archive.tar", u"gz", u"/pexil-none/x/"},
        {u"/pexil-none/my.folder/file", u"file", u"file", u"", u"/pexil-none/my.folder/"},
        {u"C:\\my.folder\\file", u"file", u"file", u"", u""},
        {u"/pexil-none/x/IMAGE.PNG", u"IMAGE.PNG", u"IMAGE", u"png", u"/pexil-none/x/"},
        {u"/pexil-none/a/b.txt", u"b.txt", u"b", u"txt", u"/pexil-none/a/"},
        {u"/pexil-none/a/b/", u"b", u"b", u"", u"/pexil-none/a/"},
        {u"/pexil-none/.cfg", u".cfg", u"", u"cfg", u"/pexil-none/"},
        {u"/64000", u"/64000", u"/64000", u"", u""},
        {u"", u"", u"", u"", u""},
        {u"/", u"", u"", u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(CharacterSet::ToUTF8(c.path));
        EXPECT_EQ(FileName(c.path), c.fileName);
        EXPECT_EQ(BaseName(c.path), c.baseName);
        EXPECT_EQ(Extension(c.path), c.extension);
        // This path is relative here, so its parent depends on the working directory; it is
        // checked after the loop in a known folder.
        if (c.path != u"C:\\my.folder\\file") {
            EXPECT_EQ(ParentPath(c.path), c.parent);
        }
    }
    // A relative Windows-style path is taken in the working directory.
    test::TempDir dir;
    test::ScopedWorkingDirectory cwd(dir.path());
    // The backslashes turn into "/", and "C:" is then just a folder name below the working
    // directory.
    EXPECT_EQ(ParentPath(u"C:\\my.folder\\file"), dir.str() + u"C:/my.folder/");
}

// The system's names are bytes and need not be UTF-8 (here a Latin-1 "é",
// 0xE9): each comes back to the system as it was given, so whatever is made
// below such a folder lands inside it and no look-alike sibling appears.
TEST(FileSystemPaths, NamesThatAreNotUTF8ComeBackByteForByte) {
    test::TempDir dir;
    const fs::path latin = dir.path() / "lat\xE9n";
    ASSERT_TRUE(fs::create_directory(latin));
    // Different lengths, 2 and 3 bytes, let FileSize() show which of the two files was really
    // opened; together they give the 5 of DirectorySize().
    WriteFile(latin / "caf\xE9.txt", "e9");
    WriteFile(latin / "caf\xE8.txt", "e8!");
    test::ScopedWorkingDirectory cwd(latin);
    // Fatal, since the relative paths below would otherwise create and delete entries in whatever
    // folder the tests were started from.
    ASSERT_TRUE(cwd.entered());

    const FilePath folder = FullPath(u".");
    // Both directions are checked: to the system's bytes here, and from them on the next line. Two
    // conversions that merely undo each other's mistakes would not pass.
    EXPECT_EQ(ToNative(folder), latin.string() + "/");
    EXPECT_EQ(folder, FromNative(latin.string()) + u"/");
    EXPECT_TRUE(IsDirectory(folder));
    EXPECT_EQ(FileName(folder), u"lat\xDCE9n");
    EXPECT_EQ(ParentPath(u"caf\xDCE9.txt"), folder);
    // Names that differ only in a byte that is not UTF-8 stay apart.
    EXPECT_EQ(FileSize(u"caf\xDCE9.txt"), 2);
    EXPECT_EQ(FileSize(folder + u"caf\xDCE8.txt"), 3);
    // Lowering must leave these units as they are, or the two files would share one key.
    EXPECT_NE(LowercaseFullPath(u"caf\xDCE9.txt"), LowercaseFullPath(u"caf\xDCE8.txt"));
    EXPECT_EQ(DirectorySize(folder), 5u);
    EXPECT_TRUE(Remove(u"caf\xDCE8.txt"));

    EXPECT_TRUE(CreateDirectories(u"made/deeper"));
    EXPECT_TRUE(CreateParentDirectories(folder + u"Screenshot/shot.png"));
    // The folder "saved" has not been made before, so this also shows that SaveFile() creates the
    // parent. The callback reports success only if its one byte was written.
    EXPECT_TRUE(SaveFile(u"saved/f.bin", [](IWriter& w) { return w.write("x", 1) == 1; }));
    {
        // The temporary folder itself has a name that is not UTF-8, so the variable's bytes have
        // to survive the way into a String and back to the system.
        test::ScopedEnv tmp("TMPDIR", latin.c_str());
        const FilePath temporary = TemporaryFilePath();
        EXPECT_EQ(ParentPath(temporary), folder);
        EXPECT_TRUE(fs::exists(ToNative(temporary)));
    }

    std::vector<std::string> siblings;
    for (const auto& e : fs::directory_iterator(dir.path())) siblings.push_back(e.path().filename().string());
    EXPECT_EQ(siblings, std::vector<std::string>{"lat\xE9n"});
    EXPECT_EQ(ReadFile(latin / "caf\xE9.txt"), "e9");
    EXPECT_FALSE(fs::exists(latin / "caf\xE8.txt"));
    EXPECT_TRUE(fs::is_directory(latin / "made" / "deeper"));
    EXPECT_TRUE(fs::is_directory(latin / "Screenshot"));
    EXPECT_EQ(ReadFile(latin / "saved" / "f.bin"), "x");
}

TEST(FileSystemPaths, VolumePathIsTheMountPoint) {
    test::TempDir dir;
    WriteFile(dir.path() / "f", "x");
    // The expected mount point depends on the machine, so only its form is checked: not empty,
    // ending in "/", and a prefix of the file's path.
    const FilePath volume = VolumePath(dir / u"f");
    ASSERT_FALSE(volume.empty());
    EXPECT_TRUE(volume.endsWith(u"/"));
    EXPECT_TRUE((dir / u"f").startsWith(volume));
    // A missing path is answered from the part that exists.
    EXPECT_EQ(VolumePath(dir / u"missing/deeper"), volume);
    // procfs is mounted on /proc, which gives one mount point below the root that is known in
    // advance on Linux.
    EXPECT_EQ(VolumePath(u"/proc/self/status"), u"/proc/");
    EXPECT_EQ(VolumePath(u"/"), u"/");
    EXPECT_EQ(VolumePath(u""), u"");
    EXPECT_EQ(VolumePath(u"/64000"), u"");
}

TEST(FileSystemQueries, ResourcePaths) {
    // Fatal because the optional is dereferenced below; the resource has to be built into the test
    // program.
    const auto bytes = FindEmbeddedResource(64000);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(Exists(u"/64000"));
    EXPECT_TRUE(IsResource(u"/64000"));
    EXPECT_FALSE(IsDirectory(u"/64000"));
    EXPECT_EQ(Size(u"/64000"), int64_t(bytes->size()));
    EXPECT_EQ(FileSize(u"/64000"), int64_t(bytes->size()));
    EXPECT_EQ(DirectorySize(u"/64000"), 0u);

    // With the resource hidden the same path has to behave like a missing file, so a path of this
    // form is not enough to count as a resource.
    ResourceSeam::Hide(64000);
    EXPECT_FALSE(Exists(u"/64000"));
    EXPECT_FALSE(IsResource(u"/64000"));
    EXPECT_EQ(FileSize(u"/64000"), 0);
    // The hiding is not tied to this scope. The checks before it are EXPECT and not ASSERT, so a
    // failure cannot skip the reset and affect later tests.
    ResourceSeam::Reset();

    // Ordinary absolute paths are files, whatever their first character.
    EXPECT_FALSE(IsResource(u"/tmp"));
    EXPECT_TRUE(Exists(u"/tmp"));
    EXPECT_TRUE(IsDirectory(u"/tmp"));
}

TEST(FileSystemQueries, KindsOfEntries) {
    test::TempDir dir;
    WriteFile(dir.path() / "file.bin", "12345");
    fs::create_directory(dir.path() / "sub");
    // Opening a FIFO for reading normally waits for a writer, so a query that opened the entry to
    // measure it would hang here.
    ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    // The link itself exists but its target does not. Queries follow links, so it counts as
    // missing.
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");

    const struct {
        const char16_t* name;
        bool exists, isDirectory;
        int64_t fileSize;
    } cases[] = {
        {u"file.bin", true, false, 5},
        {u"sub", true, true, 0},
        {u"sub/", true, true, 0},
        {u"fifo", true, false, 0},
        {u"dangling", false, false, 0},
        {u"missing", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(CharacterSet::ToUTF8(c.name));
        EXPECT_EQ(Exists(dir / c.name), c.exists);
        EXPECT_EQ(IsDirectory(dir / c.name), c.isDirectory);
        EXPECT_EQ(FileSize(dir / c.name), c.fileSize);
    }
    EXPECT_FALSE(Exists(u""));
    EXPECT_EQ(Size(u""), 0);
    EXPECT_EQ(Size(dir / u"file.bin"), 5);
    // A NUL inside a name must not reach the OS as a shorter path.
    EXPECT_FALSE(Exists(dir / u"file.bin" + String(1, u'\0') + u"x"));
}

TEST(FileSystemQueries, DirectorySizeCountsFilesBelowAndIgnoresLinks) {
    test::TempDir dir;
    const fs::path top = dir.path() / "top";
    fs::create_directories(top / "a" / "b");
    // The three small files add up to 10 + 20 + 30 = 60 bytes, one at each depth.
    WriteFile(top / "one", std::string(10, 'x'));
    WriteFile(top / "a" / "two", std::string(20, 'x'));
    WriteFile(top / "a" / "b" / "three", std::string(30, 'x'));
    // A sparse file over 4 GiB counts with its full 64-bit size.
    const uint64_t big = 5ull << 30;
    {
        std::ofstream(top / "a" / "big");
        // Growing an empty file leaves a hole, so on file systems with sparse files the test needs
        // hardly any disk space.
        fs::resize_file(top / "a" / "big", big);
    }
    // Links are not followed: a loop back up must not recurse, and a link to
    // a file adds nothing.
    fs::create_directory_symlink(top, top / "a" / "b" / "loop");
    fs::create_symlink(top / "one", top / "link-to-one");

    const uint64_t expected = 60 + big;
    EXPECT_EQ(DirectorySize(U(top)), expected);
    EXPECT_EQ(DirectorySize(U(top) + u"/"), expected);
    EXPECT_EQ(Size(U(top)), int64_t(expected));
    // Neither a file nor a missing path is a directory, so both give 0.
    EXPECT_EQ(DirectorySize(U(top / "one")), 0u);
    EXPECT_EQ(DirectorySize(U(top / "missing")), 0u);
}

TEST(FileSystemCreate, CreateDirectories) {
    test::TempDir dir;
    test::LogCapture log;

    EXPECT_FALSE(CreateDirectories(u""));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains(LogLevel::fail, u"FileSystem::CreateDirectories(): ディレクトリ名が空の文字列です。"));
    log.clear();

    // Fails without a message: the log is still empty at the check after the successful calls.
    EXPECT_FALSE(CreateDirectories(u"/64000"));
    // Mixes both separators, ends in one, and needs three levels made in one call.
    EXPECT_TRUE(CreateDirectories(dir / u"x/y\\z/"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "x" / "y" / "z"));
    EXPECT_TRUE(CreateDirectories(dir / u"x/y"));  // already there
    EXPECT_TRUE(log.lines().empty());

    // A regular file stands where a parent folder is needed, which makes the system refuse even
    // when the tests run as root.
    WriteFile(dir.path() / "plain", "x");
    const FilePath below = dir / u"plain/sub";
    EXPECT_FALSE(CreateDirectories(below));
    EXPECT_TRUE(log.contains(LogLevel::fail, u"FileSystem::CreateDirectories(): ディレクトリ \"" + below +
                                                 u"\" の作成に失敗しました。ディレクトリ名に不正な文字が使われています。"));
}

TEST(FileSystemCreate, CreateParentDirectories) {
    test::TempDir dir;
    // Everything before the last "/" is created, and the file name itself is not. The repeated
    // call further down succeeds because existing folders are no error.
    EXPECT_TRUE(CreateParentDirectories(dir / u"p/q/file.txt"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "p" / "q"));
    EXPECT_FALSE(fs::exists(dir.path() / "p" / "q" / "file.txt"));
    EXPECT_TRUE(CreateParentDirectories(dir / u"p/q/file.txt"));
    EXPECT_FALSE(CreateParentDirectories(u""));
    EXPECT_FALSE(CreateParentDirectories(u"/64000"));
}

TEST(FileSystemRemove, DeletesFilesAndTrees) {
    test::TempDir dir;
    WriteFile(dir.path() / "f", "x");
    fs::create_directories(dir.path() / "t" / "u");
    WriteFile(dir.path() / "t" / "u" / "g", "y");

    // Nothing to delete is a failure, not a silent success, and a resource can never be deleted.
    EXPECT_FALSE(Remove(dir / u"missing"));
    EXPECT_FALSE(Remove(u""));
    EXPECT_FALSE(Remove(u"/64000"));
    EXPECT_TRUE(Remove(dir / u"f"));
    EXPECT_FALSE(fs::exists(dir.path() / "f"));
    // The folder is not empty, so its content has to go first; the trailing "/" must not get in
    // the way.
    EXPECT_TRUE(Remove(dir / u"t/"));
    EXPECT_FALSE(fs::exists(dir.path() / "t"));
}

TEST(FileSystemRemove, RemovesALinkNotItsTarget) {
    test::TempDir dir;
    fs::create_directory(dir.path() / "target");
    WriteFile(dir.path() / "target" / "keep", "x");
    fs::create_directory_symlink(dir.path() / "target", dir.path() / "link");

    // With a trailing "/" the system resolves a link to its target, so the slash has to come off
    // before the entry is examined. Otherwise the target's content would be at risk.
    EXPECT_TRUE(Remove(dir / u"link/"));
    EXPECT_FALSE(fs::is_symlink(dir.path() / "link"));
    EXPECT_TRUE(fs::exists(dir.path() / "target" / "keep"));
}

TEST(FileSystemRemove, RefusesMountRoots) {
    // Another file system's root is never deleted, to the bin or for good.
    ASSERT_TRUE(fs::exists("/proc/self"));
    // Both spellings and both modes are tried, since the trailing "/" and the recycle bin could
    // each lead past the check.
    EXPECT_FALSE(Remove(u"/proc", false));
    EXPECT_FALSE(Remove(u"/proc/", true));
    EXPECT_TRUE(fs::exists("/proc/self"));
}

TEST(FileSystemRemove, ToRecycleBinMovesIntoTheTrash) {
    test::TempDir dir;
    // Sends the trash to the temporary folder, which keeps the user's own trash out of the test.
    // The data folder does not exist yet, so Remove() has to create it.
    test::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").c_str());
    const fs::path trash = dir.path() / "data" / "Trash";

    WriteFile(dir.path() / "a b.txt", "first");
    EXPECT_TRUE(Remove(dir / u"a b.txt", true));
    EXPECT_FALSE(fs::exists(dir.path() / "a b.txt"));
    EXPECT_EQ(ReadFile(trash / "files" / "a b.txt"), "first");
    const std::string info = ReadFile(trash / "info" / "a b.txt.trashinfo");
    // rfind() with position 0 matches only at the start, so this is a prefix test that leaves the
    // changing date open. The original path is percent-encoded in the info file: "a b.txt" becomes
    // "a%20b.txt".
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + (dir.path() / "a%20b.txt").string() + "\nDeletionDate=", 0), 0u)
        << info;

    // A second entry of the same name gets its own slot.
    WriteFile(dir.path() / "a b.txt", "second");
    EXPECT_TRUE(Remove(dir / u"a b.txt", true));
    // The suffix goes on the end of the whole name, and the info file takes the same one, which
    // keeps the pair together.
    EXPECT_EQ(ReadFile(trash / "files" / "a b.txt.2"), "second");
    EXPECT_TRUE(fs::exists(trash / "info" / "a b.txt.2.trashinfo"));

    fs::create_directories(dir.path() / "tree" / "sub");
    EXPECT_TRUE(Remove(dir / u"tree/", true));
    EXPECT_TRUE(fs::is_directory(trash / "files" / "tree" / "sub"));

    EXPECT_FALSE(Remove(dir / u"missing", true));
}

TEST(FileSystemTemporary, TemporaryFilePathMakesAnEmptyUniqueFile) {
    test::TempDir dir;
    // The folder is given with a trailing "/"; the prefix check below then also shows that no
    // second one is put in.
    test::ScopedEnv tmp("TMPDIR", (dir.path().string() + "/").c_str());
    const FilePath a = TemporaryFilePath();
    const FilePath b = TemporaryFilePath();
    EXPECT_NE(a, b);
    for (const FilePath& p : {a, b}) {
        SCOPED_TRACE(CharacterSet::ToUTF8(p));
        EXPECT_TRUE(p.startsWith(dir / u"tmp"));
        EXPECT_TRUE(Exists(p));
        EXPECT_FALSE(IsDirectory(p));
        EXPECT_EQ(FileSize(p), 0);
        // The file stays until the caller removes it; TemporaryFilePath() gives only a path, not
        // an owner.
        EXPECT_TRUE(Remove(p));
    }
}

}  // namespace
}  // namespace pex

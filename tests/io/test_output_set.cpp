// The output writer: a run's files appear together or not at all, older files survive
// every failure byte for byte, and messages name the user's paths.
#include "io/output_set.h"
#include "model/errors.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using lumenfold::FileError;
using lumenfold::OutputSet;
using lumenfold::SameOutputError;

namespace {

// Each test gets its own folder, so listing() can compare everything a run left behind, stray
// temporaries included. A test registers destinations with their Writers through add(), and
// publish() later hands each Writer a temporary path in place of the destination. The Writers
// double as probes: they run in the middle of publish(), so they can look at the folder, fail on
// purpose or put an obstacle in the way. check() takes bare paths and is tested without a Writer.
class OutputSetTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("lf_outputs_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so an earlier run that died before TearDown could have
        // left this folder behind, and its files would show up in listing().
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string at(const std::string& name) const { return (dir / name).string(); }
    // The stream is a temporary destroyed at the end of the statement, which flushes and closes
    // the file, so it can be read or renamed right after.
    static void put(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A missing file reads as an empty string, just like an empty one; listing() tells the two
    // apart.
    static std::string get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Every entry of the folder with its contents ("<folder>" for folders).
    std::map<std::string, std::string> listing() const {
        // The map sorts by name, so the unspecified order of directory_iterator does not affect
        // comparisons.
        std::map<std::string, std::string> m;
        for (const auto& e : fs::directory_iterator(dir))
            m[e.path().filename().string()] = e.is_directory() ? "<folder>" : get(e.path().string());
        return m;
    }
    // The bytes are captured by value because the Writer runs later, inside publish(), when the
    // caller's argument is gone.
    static OutputSet::Writer text(const std::string& bytes) {
        return [bytes](const std::string& p) { put(p, bytes); };
    }
};

TEST_F(OutputSetTest, AllFilesAppearTogetherAndReplaceOlderOnes) {
    put(at("a.npy"), "old a");
    ::chmod(at("a.npy").c_str(), 0640);
    OutputSet set;
    set.add(at("a.npy"), text("new a"));
    set.add(at("b.vti"), [&](const std::string& p) {
        // The temporary lies in the destination's folder, keeps the extension, and the
        // first file is not yet in place while the second is written.
        EXPECT_EQ(fs::path(p).parent_path(), dir);
        EXPECT_EQ(fs::path(p).extension(), ".vti");
        EXPECT_EQ(get(at("a.npy")), "old a");
        put(p, "new b");
    });
    set.publish();
    // Comparing the whole listing also shows that neither temporary is left.
    EXPECT_EQ(listing(), (std::map<std::string, std::string>{{"a.npy", "new a"}, {"b.vti", "new b"}}));
    struct stat st {};
    ASSERT_EQ(::stat(at("a.npy").c_str(), &st), 0);
    // 0640 differs from the 0644 a new file gets under the usual umask 022, so the match shows
    // that the older file's mode was carried over.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
}

TEST_F(OutputSetTest, AFailingWriterLeavesEveryOlderFileAndNoTemporary) {
    put(at("a.npy"), "old a");
    put(at("b.npy"), "old b");
    const auto before = listing();
    OutputSet set;
    set.add(at("a.npy"), text("new a"));
    // By now a.npy's temporary is complete and this one is half written; both must go.
    set.add(at("b.npy"), [](const std::string& p) {
        put(p, "half");
        throw FileError(p + ": cannot write the file");
    });
    try {
        set.publish();
        FAIL() << "publish() succeeded";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), at("b.npy") + ": cannot write the file")
            << "the user's path, not the temporary";
    }
    EXPECT_EQ(listing(), before);
}

TEST_F(OutputSetTest, AFailedRenameRestoresTheFilesAlreadyRenamed) {
    put(at("a.npy"), "old a");
    OutputSet set;
    set.add(at("a.npy"), text("new a"));
    // c.npy has no older file, so undoing its rename means removing it, and the final listing must
    // not contain it.
    set.add(at("c.npy"), text("new c"));
    // A folder appears where the last file goes after everything has been written: its
    // rename fails once a.npy is already in place, and a.npy must come back.
    set.add(at("b.npy"), [&](const std::string& p) {
        put(p, "new b");
        // Created while publish() is already running, because check() refuses a destination that
        // is a folder beforehand.
        fs::create_directory(at("b.npy"));
    });
    EXPECT_THROW(set.publish(), FileError);
    EXPECT_EQ(listing(), (std::map<std::string, std::string>{{"a.npy", "old a"}, {"b.npy", "<folder>"}}));
}

TEST_F(OutputSetTest, OneFileTwiceIsRefusedUnderAnySpelling) {
    put(at("a.npy"), "old");
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "a.npy", dir / "link.npy");
    // The last pair names a file that does not exist yet, so sameness cannot be found by comparing
    // existing files alone.
    const std::string same_spellings[][2] = {
        {at("a.npy"), at("a.npy")},
        {at("a.npy"), (dir / "sub" / ".." / "a.npy").string()},
        {at("a.npy"), at("link.npy")},
        {at("new.npy"), (dir / "." / "new.npy").string()},
    };
    for (const auto& pair : same_spellings) {
        EXPECT_THROW(OutputSet::check({pair[0], pair[1]}), SameOutputError) << pair[1];
        OutputSet set;
        set.add(pair[0], text("x"));
        EXPECT_THROW(set.add(pair[1], text("y")), SameOutputError) << pair[1];
    }
    EXPECT_NO_THROW(OutputSet::check({at("a.npy"), at("b.npy")}));
    EXPECT_EQ(get(at("a.npy")), "old");
}

TEST_F(OutputSetTest, FoldersDevicesAndMissingFoldersAreRefusedBeforeWriting) {
    fs::create_directory(dir / "folder.npy");
    // Opening a FIFO for writing blocks until a reader comes, so a check that tried it would hang
    // here.
    ASSERT_EQ(::mkfifo(at("fifo.npy").c_str(), 0600), 0);
    struct Case {
        std::string path, says;
    };
    const Case cases[] = {
        {at("folder.npy"), "is a folder"},
        {at("fifo.npy"), "is not a regular file"},
        {"/dev/null", "is not a regular file"},
        {at("nodir/x.npy"), "the folder " + at("nodir") + " does not exist"},
    };
    for (const Case& c : cases) {
        try {
            OutputSet::check({c.path});
            ADD_FAILURE() << c.path << " accepted";
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.path + ": "), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    // The device must still be a character device, not a regular file put in its place.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(OutputSetTest, ASymlinkToAFileStaysALinkAndItsFileIsReplaced) {
    fs::create_directory(dir / "real");
    put(at("real/data.npy"), "old");
    fs::create_symlink(dir / "real" / "data.npy", dir / "link.npy");
    OutputSet set;
    set.add(at("link.npy"), text("new"));
    set.publish();
    // A rename onto the link's own path would replace the link, so the destination has to be
    // resolved first; here the real file even lies in another folder.
    EXPECT_TRUE(fs::is_symlink(dir / "link.npy"));
    EXPECT_EQ(get(at("real/data.npy")), "new");
}

TEST_F(OutputSetTest, TheLongestNameTheFolderTakesCanBeWritten) {
    // 251 + 4 bytes is the usual limit for one name, so a temporary name made by adding to this
    // one would be too long.
    const std::string name = std::string(251, 'n') + ".npy";  // 255 bytes
    OutputSet set;
    set.add(at(name), [](const std::string& p) {
        EXPECT_LE(fs::path(p).filename().string().size(), 255u);
        put(p, "long");
    });
    set.publish();
    EXPECT_EQ(listing(), (std::map<std::string, std::string>{{name, "long"}}));
}

}  // namespace

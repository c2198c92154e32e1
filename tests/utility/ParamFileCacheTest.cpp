// Parameter files read once per process and shared, read again once they change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vexlor/interface/utility/ParamFileCache.h>
#include <vexlor/interface/utility/VexlorException.h>
#include <vexlor/interface/utility/XMLParser.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace Vexlor;

namespace {

class ParamFileCacheTest : public testing::Test {
protected:
    static void SetUpTestSuite() { XMLParser::init(); }
    void SetUp() override {
        char name[] = "/tmp/vexlor-cache-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path_ = name;
        ParamFileCache::clear();
    }
    void TearDown() override { std::remove(path_.c_str()); }

    void write(const std::string& text) { std::ofstream(path_, std::ios::trunc) << text; }
    std::string firstName() { return ParamFileCache::read(path_)->childList_.at(0)->name_; }

    std::string path_;
};

TEST_F(ParamFileCacheTest, AnUnchangedFileIsReadOnceAndShared) {
    write("<Root><Aa/></Root>");
    const auto first = ParamFileCache::read(path_);
    EXPECT_EQ(ParamFileCache::read(path_), first);

    // Readers in several threads at once all get the one tree.
    ParamFileCache::clear();
    std::vector<std::shared_ptr<const ElementXML>> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([this, &slot] { slot = ParamFileCache::read(path_); });
    for (auto& thread : threads) thread.join();
    for (const auto& tree : seen) EXPECT_EQ(tree, seen.front());
}

// A rewrite within the clock's tick keeps size and times: the content tells.
TEST_F(ParamFileCacheTest, AChangedFileIsReadAgain) {
    write("<Root><Aa/></Root>");
    EXPECT_EQ(firstName(), "Aa");
    write("<Root><Bb/></Root>");  // same size, same moment
    EXPECT_EQ(firstName(), "Bb");
    write("<Root><Ccc/></Root>");
    EXPECT_EQ(firstName(), "Ccc");

    // An old file, replaced by another one under its name.
    const std::string other = path_ + ".new";
    std::ofstream(other) << "<Root><Dd/></Root>";
    ASSERT_EQ(std::rename(other.c_str(), path_.c_str()), 0);
    EXPECT_EQ(firstName(), "Dd");
}

// A tree read by the caller serves the next read only while the file holds its text.
TEST_F(ParamFileCacheTest, AKeptTreeIsUsedWhileTheFileHoldsItsText) {
    write("<Root><Aa/></Root>");
    XMLFailure failure;
    const auto kept = XMLParser::readText("<Root><Aa/></Root>", path_, failure);
    ASSERT_NE(kept, nullptr);
    ParamFileCache::keep(path_, "<Root><Aa/></Root>", kept);
    EXPECT_EQ(ParamFileCache::read(path_), kept);

    const auto stale = XMLParser::readText("<Root><Zz/></Root>", path_, failure);
    ParamFileCache::keep(path_, "<Root><Zz/></Root>", stale);
    EXPECT_EQ(firstName(), "Aa");
}

// The cache is bounded: a process reading many files keeps the ones used last.
TEST_F(ParamFileCacheTest, FilesUsedLongAgoAreDropped) {
    write("<Root><Aa/></Root>");
    const auto first = ParamFileCache::read(path_);
    std::vector<std::string> others;
    for (int k = 0; k < 70; ++k) {
        others.push_back(path_ + "." + std::to_string(k));
        std::ofstream(others.back()) << "<Root><B" << k << "/></Root>";
        ParamFileCache::read(others.back());
    }
    const auto again = ParamFileCache::read(path_);
    EXPECT_NE(again, first);
    EXPECT_EQ(again->childList_.at(0)->name_, "Aa");
    EXPECT_EQ(ParamFileCache::read(others.back()), ParamFileCache::read(others.back()));
    for (const std::string& other : others) std::remove(other.c_str());
}

TEST_F(ParamFileCacheTest, RefusedFilesAreNotKept) {
    write("<Root><Aa></Root>");
    EXPECT_THROW(ParamFileCache::read(path_), VexlorException);
    EXPECT_THROW(ParamFileCache::read(path_), VexlorException);
    write("<Root><Aa/></Root>");
    EXPECT_EQ(firstName(), "Aa");

    std::remove(path_.c_str());
    try {
        ParamFileCache::read(path_);
        ADD_FAILURE() << "a removed file was read";
    } catch (const VexlorException& ex) {
        EXPECT_EQ(std::string(ex.getMessage()), "The Parameter File " + path_ + " was not found");
    }
}

}  // namespace

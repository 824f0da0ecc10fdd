// A test that replays crafted captures into a scratch directory of its own,
// kept when the test fails: runs/out holds what the plug-in wrote, and
// window.txt the window's bytes.
#pragma once

#include "tests/hostile/run_child.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace hostile {

class CraftedRunTest : public ::testing::Test {
protected:
    explicit CraftedRunTest(const char* tag) : m_tag(tag) {}
    void SetUp() override {
        m_work = scratchDirectory(std::string("hostile_") + m_tag);
        std::filesystem::create_directory(m_work + "/runs");
    }
    void TearDown() override {
        if (!HasFailure()) std::filesystem::remove_all(m_work);
    }
    std::string window() { return slurp(m_work + "/window.txt"); }
    std::string out(const std::string& name) { return m_work + "/runs/out/" + name; }

    std::string m_work;

private:
    const char* m_tag;
};

// How often what stands in text.
inline size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace hostile

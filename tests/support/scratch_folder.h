#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace tavirel::test {

// A test whose files go to a folder of its own, emptied before and removed
// after each test.
class ScratchFolderTest : public testing::Test {
protected:
    explicit ScratchFolderTest(const std::string &name)
        : m_dir(std::filesystem::temp_directory_path() / ("tavirel-" + name + "-" + std::to_string(::getpid())))
    {
    }
    void SetUp() override
    {
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // The names in `dir`, sorted: what a failed save left behind shows here.
    static std::vector<std::string> entries(const std::filesystem::path &dir)
    {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    const std::filesystem::path m_dir;
};

} // namespace tavirel::test

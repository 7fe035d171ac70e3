// TempFolder.h - a temporary folder for a case's files, removed with them afterwards.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// Relative names of download files resolve against it when it is the current directory.
class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/korcomm-test-XXXXXX";
        m_path = ::mkdtemp(pattern) ? pattern : "/tmp";
    }
    ~TempFolder()
    {
        for (const auto &f : m_files)
            ::unlink(f.c_str());
        ::rmdir(m_path.c_str());
    }
    std::string Write(const std::string &name, const std::string &content)
    {
        const std::string p = m_path + "/" + name;
        std::ofstream(p, std::ios::binary) << content;
        m_files.push_back(p);
        return p;
    }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
    std::vector<std::string> m_files;
};

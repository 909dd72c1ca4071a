// Runs a reference tool with an argument list (never through a shell) and
// collects its standard output and exit status.
#pragma once

#include <string>
#include <vector>

struct ToolResult {
    int status = -1;  // exit status, -1 when it could not run
    std::string out;
};

ToolResult RunTool(const std::vector<std::string>& argv);
bool HaveTool(const std::string& name);

// A private temporary folder (mkdtemp under KE_TEST_TMP or /tmp), removed
// with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& bytes);

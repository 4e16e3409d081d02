// SPDX-License-Identifier: MIT
#include "sandbox.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Gives each test a fresh temporary directory, runs commands there through runInSandbox, and turns
// the files they leave behind into values a test can compare. SetUp must have made the directory
// before anything is run or read, since dir_ is the state these steps share. The readers take a
// missing file as empty text.
std::vector<std::string> valuesOf(const Report& report, const std::string& key) {
    std::vector<std::string> values;
    for (const auto& [k, v] : report.lines) {
        if (k == key) values.push_back(v);
    }
    return values;
}

void Sandbox::SetUp() {
    static const std::string unavailable = sandboxUnavailable();
    if (!unavailable.empty()) FAIL() << unavailable << " (see docs/testing.md)";
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/relauncher-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << std::strerror(errno);
    dir_ = pattern;
}

void Sandbox::TearDown() {
    std::error_code ignored;
    // Also reached when SetUp failed: dir_ is then empty and nothing is removed.
    std::filesystem::remove_all(dir_, ignored);
}

Outcome Sandbox::run(const std::vector<std::string>& command, const Options& options) {
    Finished finished = runInSandbox(dir_, command, options);
    if (!finished.started) {
        ADD_FAILURE() << "cannot start unshare: " << finished.failure;
        return {};
    }
    // A command that itself exits with 124 or 125 fails the test here too.
    EXPECT_NE(finished.status, 124) << "the sandbox's deadline passed";
    EXPECT_NE(finished.status, 125) << "the sandbox could not be set up";
    return {finished.out, finished.status};
}

Outcome Sandbox::script(const std::string& text, const Options& options, const std::vector<std::string>& args) {
    // The last "sh" becomes $0, so that args start at $1.
    std::vector<std::string> command = {"/bin/sh", "-c", text, "sh"};
    command.insert(command.end(), args.begin(), args.end());
    return run(command, options);
}

std::string Sandbox::readFile(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Sandbox::readLine(const std::string& name) const {
    std::string line = readFile(name);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

std::string Sandbox::victimPid() const { return readLine("victim.pid"); }

::testing::AssertionResult Sandbox::idReused(std::string& id) const {
    std::string pids = readFile("pids");
    id = pids.substr(0, pids.find(' '));
    // "41 41\n" passes with id "41". Without a space, id is the whole text and the comparison
    // fails.
    if (pids == id + " " + id + "\n") return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the id was not reused: pids is \"" << pids << "\"";
}

bool Sandbox::exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

Report Sandbox::probeReport() const {
    Report report;
    if (!exists("report")) return report;
    report.present = true;
    std::istringstream in(readFile("report"));
    for (std::string line; std::getline(in, line);) {
        std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        // Only the first '=' splits: "env=A=B" gives the key "env" and the value "A=B".
        report.lines.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
    return report;
}

std::vector<std::string> Sandbox::shimLog() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile("shim.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// SPDX-License-Identifier: MIT
// The static build needs nothing from the file system: it runs in a root
// directory that holds nothing but itself, with no /lib, /proc or /dev, as
// it must on a system whose C library is not the one it was built with.

#include <filesystem>

#include "compare.hpp"
#include "messages.hpp"
#include "rejected.hpp"
#include "sandbox.hpp"
#include "vocabulary.hpp"

namespace {

const std::string kInside = "/relauncher-static";

class EmptyRoot : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        std::filesystem::create_directory(path("root"));
        std::filesystem::copy_file(RELAUNCHER_STATIC_PATH, path("root") + kInside);
        std::vector<std::string> entries;
        for (const auto& e : std::filesystem::directory_iterator(path("root"))) entries.push_back(e.path().filename());
        ASSERT_SAME_ELEMENTS(entries, {kInside.substr(1)}) << "the root holds more than the relauncher";
    }

    // The relauncher as the root directory's only file, under chroot in the
    // sandbox's private namespaces.
    Outcome runInside(const std::vector<std::string>& argv) {
        std::vector<std::string> command = {"/usr/sbin/chroot", path("root")};
        command.insert(command.end(), argv.begin(), argv.end());
        return run(command);
    }
};

// Every command line of tests/rejected.json.
TEST_F(EmptyRoot, RejectedCommandLinesAreReported) {
    for (const FixedCommandLine& c : rejectedCommandLines()) {
        std::vector<std::string> argv = {kInside};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE("arguments " + listed(argv));
        Outcome r = runInside(argv);
        EXPECT_SAME_BYTES(r.out, header(argv) + c.message);
        EXPECT_EQ(r.status, 0);
    }
}

// A whole run: without /proc the wait ends at once, and the start needs no
// loader either; the relauncher starts itself, which rejects its one argument.
TEST_F(EmptyRoot, WholeRunStartsTheApplication) {
    const std::vector<std::string> argv = {kInside, kInside, kNoSuchPid, "again"};
    Outcome r = runInside(argv);
    EXPECT_SAME_BYTES(r.out,
                      header(argv) + pollFailed("No such file or directory") + header({"again"}) + kTooFewArguments);
    EXPECT_EQ(r.status, 0);
}

}  // namespace

// The test program's entry. Besides running the tests it checks that no test
// leaves process-wide state behind for the next one (the whole binary runs as
// one process, shuffled): the working directory and the window-thread mark.
// A test that leaves either is named, the state is put back, and the program
// fails even when every assertion passed.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/window/WindowThread.hpp"

namespace {

class StateLeftBehind : public ::testing::EmptyTestEventListener {
public:
    StateLeftBehind() {
        std::error_code ec;
        initial_ = std::filesystem::current_path(ec);
    }

    void OnTestEnd(const ::testing::TestInfo& info) override {
        std::vector<std::string> left;
        std::error_code ec;
        const std::filesystem::path now = std::filesystem::current_path(ec);
        if (ec || now != initial_) {
            left.push_back("the working directory (" + (ec ? std::string("removed") : now.string()) + ")");
            std::filesystem::current_path(initial_, ec);
        }
        if (pex::platform::IsWindowThread()) {
            left.push_back("this thread marked as the window thread");
            pex::platform::ClearWindowThread();
        }
        for (const std::string& what : left) {
            std::fprintf(stderr, "[ LEFT     ] %s.%s changed %s\n", info.test_suite_name(), info.name(),
                         what.c_str());
            offenders_.push_back(std::string(info.test_suite_name()) + "." + info.name());
        }
    }

    const std::vector<std::string>& offenders() const { return offenders_; }

private:
    std::filesystem::path initial_;
    std::vector<std::string> offenders_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto* listener = new StateLeftBehind;
    ::testing::UnitTest::GetInstance()->listeners().Append(listener);  // owned by gtest
    const int result = RUN_ALL_TESTS();
    const auto& offenders = listener->offenders();
    if (offenders.empty()) return result;
    std::fprintf(stderr, "%zu test(s) left state behind:\n", offenders.size());
    for (const std::string& name : offenders) std::fprintf(stderr, "  %s\n", name.c_str());
    return 1;
}

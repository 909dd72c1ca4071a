// Helpers of the video tests: running the reference tools with an argument
// list (standard error merged into the captured output), a Qt GUI
// application for text rendering, and a recording window.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window.h"

namespace vtest {

inline int RunAll(const std::vector<std::string>& argv, std::string* out) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        close(pipefd[0]);
        close(pipefd[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipefd[1]);
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    close(pipefd[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out) *out = std::move(data);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline QGuiApplication* GuiApp() {
    static int argc = 1;
    static char arg0[] = "test_video";
    static char* argv[] = {arg0, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return app;
}

// Records what is posted to it.
class RecordingWindow : public platform::Window {
public:
    void Post(platform::Message msg) override {
        std::lock_guard<std::mutex> lk(m);
        posted.push_back(std::move(msg));
    }
    intptr_t Send(platform::Message msg) override {
        Post(std::move(msg));
        return 0;
    }
    std::vector<platform::Message> Take() {
        std::lock_guard<std::mutex> lk(m);
        std::vector<platform::Message> out;
        out.swap(posted);
        return out;
    }

private:
    std::mutex m;
    std::vector<platform::Message> posted;
};

}  // namespace vtest

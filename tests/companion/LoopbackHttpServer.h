// A tiny HTTP server on 127.0.0.1 for the companion-window tests: answers
// every request with 200 and a body chosen by path, or, in silent mode,
// accepts and never answers (a service that hangs). Runs on a thread of its
// own so that the code under test may block on it, and answers each
// connection on a thread of its own: a web engine opens connections ahead
// that it sends nothing on for a while, and one at a time they would hold
// back every other request (a reachability check's among them) by a second
// each.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace companiontest {

class LoopbackHttpServer {
public:
    using Handler = std::function<std::string(const std::string& path, std::string* contentType)>;

    explicit LoopbackHttpServer(bool silent = false, Handler handler = {})
        : m_silent(silent), m_handler(std::move(handler)) {}
    ~LoopbackHttpServer() { Stop(); }

    // Listens on port (0: any free port); false when that failed.
    bool Start(uint16_t port = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0) return false;
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 16) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return false;
        }
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_stop = false;
        m_thread = std::thread([this] { Run(); });
        return true;
    }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        for (std::thread& t : m_serving) t.join();
        m_serving.clear();
        for (int c : m_held) ::close(c);
        m_held.clear();
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    uint16_t Port() const { return m_port; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    int Requests() const { return m_requests.load(); }
    void SetSilent(bool on) { m_silent = on; }

private:
    void Run() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0) continue;
            ++m_requests;
            if (m_silent) {
                m_held.push_back(c);
                continue;
            }
            m_serving.emplace_back([this, c] {
                Serve(c);
                ::close(c);
            });
        }
    }
    void Serve(int c) {
        std::string req;
        char buf[2048];
        while (req.find("\r\n\r\n") == std::string::npos) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) return;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            req.append(buf, size_t(n));
        }
        const bool head = req.rfind("HEAD ", 0) == 0;
        std::string path;
        size_t sp = req.find(' ');
        if (sp != std::string::npos) path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
        std::string type = "text/plain";
        std::string body = m_handler ? m_handler(path, &type) : std::string("ok");
        std::string out = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";
        if (!head) out += body;
        size_t off = 0;
        while (off < out.size()) {
            ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += size_t(n);
        }
    }

    std::atomic<bool> m_silent;
    Handler m_handler;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::vector<int> m_held;
    std::vector<std::thread> m_serving;  // joined at Stop
    std::thread m_thread;
};

}  // namespace companiontest

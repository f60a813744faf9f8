// jur over TCP against a loopback peer that answers as a test service.
#include "luigi_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace {

using luigi_test::Screens;
using namespace std::chrono_literals;

// Answers each line by a table: after a delay, in one or two pieces.
class peer {
public:
    struct answer {
        std::chrono::milliseconds delay;
        std::string first, second;  // second sent 20 ms after first
    };
    // The socket is bound with port 0, so the system picks a free one and getsockname reads it
    // back. It is already listening when the constructor returns, so a client can connect before
    // the acceptor thread gets going.
    explicit peer(std::map<std::string, answer> table) : table_(std::move(table))
    {
        lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof a;
        ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(lfd_, 4);
        ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &l);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~peer()
    {
        // The flag goes first so that the loops end, then the acceptor is joined before conns_ is
        // walked, because it is the thread that adds to conns_. The listening socket is closed
        // once nobody uses it.
        stop_ = true;
        acceptor_.join();
        for (std::thread& t : conns_)
            t.join();
        ::close(lfd_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }
    int closed() const { return closed_; }

private:
    void accept_loop()
    {
        while (!stop_) {
            pollfd p = {lfd_, POLLIN, 0};
            // The 50 ms timeout lets the loop notice stop_ when no client comes.
            if (::poll(&p, 1, 50) != 1)
                continue;
            int fd = ::accept(lfd_, nullptr, nullptr);
            if (fd < 0)
                continue;
            accepted_++;
            conns_.emplace_back([this, fd] { serve(fd); });
        }
    }
    // Collects bytes until a newline completes a request, so a line may arrive in pieces and
    // several may arrive at once. Answers go out in order, since a delay holds up the whole
    // connection.
    void serve(int fd)
    {
        std::string buf;
        while (!stop_) {
            pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1)
                continue;
            char b[256];
            ssize_t n = ::recv(fd, b, sizeof b, 0);
            if (n <= 0) {
                // Counts connections ended from the client's side or by a receive error; leaving
                // through stop_ does not count.
                closed_++;
                break;
            }
            buf.append(b, static_cast<size_t>(n));
            for (size_t e; (e = buf.find('\n')) != std::string::npos; buf.erase(0, e + 1)) {
                auto it = table_.find(buf.substr(0, e));
                // A line not in the table gets no answer; the loop's erase still removes it from
                // the buffer.
                if (it == table_.end())
                    continue;
                std::this_thread::sleep_for(it->second.delay);
                ::send(fd, it->second.first.data(), it->second.first.size(), MSG_NOSIGNAL);
                if (!it->second.second.empty()) {
                    // The pause makes it likely that the client receives the two pieces in
                    // separate reads.
                    std::this_thread::sleep_for(20ms);
                    ::send(fd, it->second.second.data(), it->second.second.size(), MSG_NOSIGNAL);
                }
            }
        }
        ::close(fd);
    }

    std::map<std::string, answer> table_;
    int lfd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0}, closed_{0};
    std::thread acceptor_;
    std::vector<std::thread> conns_;  // the acceptor's
};

class LuigiNet : public Screens {
protected:
    // Replaces the empty address from SetUp, so it has to be called before start.
    void use(int port)
    {
        cfg_set("luigi", "net_cmd_ip", CFG_TYPE_STR, reinterpret_cast<uintptr_t>("127.0.0.1"));
        cfg_set("luigi", "net_cmd_port", CFG_TYPE_INT, static_cast<uintptr_t>(port));
    }
    // Calls jur in the running script and returns its two results joined by a bar, with a missing
    // one shown as nil: "OK|X:abc" or "UNKNOWN|nil". The line is placed in a Lua long string, so
    // it must not contain two closing brackets in a row.
    static std::string jur(const std::string& line)
    {
        if (!start_more("local w, t = jur([[" + line + "]]) r = tostring(w) .. '|' .. tostring(t)"))
            return "<failed>";
        return global("r");
    }
};

TEST_F(LuigiNet, AnswersByTheirLastWord)
{
    peer p({
        {"a", {0ms, "X:abc,OK\r\n", ""}},
        {"b", {0ms, "OK\r\n", ""}},
        {"c", {0ms, "hello\r\n", ""}},
        {"d", {0ms, "BOOK,ERROR\r\n", ""}},
        {"e", {0ms, "E:1,2,NOT FOUND\r\n", ""}},
        {"f", {0ms, "F:x", ",OK\r\n"}},
        {"g", {0ms, "G:1,2,OK\r\n", ""}},
        {"slow", {300ms, "SLOW:late,OK\r\n", ""}},
    });
    use(p.port());
    ASSERT_TRUE(start("")) << log();
    const struct {
        const char* line;
        const char* want;
    } rows[] = {
        {"a", "OK|X:abc"},
        {"b", "OK|"},               // the word alone: empty text
        {"c", "UNKNOWN|nil"},
        {"d", "ERROR|BOOK"},        // the word at the end, not the first found
        {"e", "NOT FOUND|nil"},
        {"f", "OK|F:x"},            // an answer in two pieces
        {"g", "OK|G:1,2"},
        {"slow", "nil|nil"},        // gives up after 100 ms
    };
    for (const auto& r : rows)
        EXPECT_EQ(jur(r.line), r.want) << r.line;
    // The slow answer leaves the peer after 300 ms, so by now it is waiting on the connection and
    // the next call would read it first if it were not drained.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(jur("a"), "OK|X:abc") << "the late answer was drained";
    // All requests, including the one after the timeout, used the same connection.
    EXPECT_EQ(p.accepted(), 1);
}

TEST_F(LuigiNet, ALaterStartClosesThePreviousConnection)
{
    peer p({{"a", {0ms, "X:abc,OK\r\n", ""}}});
    use(p.port());
    ASSERT_TRUE(start("")) << log();
    stop();
    ASSERT_TRUE(start("")) << log();
    EXPECT_EQ(jur("a"), "OK|X:abc");
    // The peer notices the close on its own thread, so the test waits up to 100 times 10 ms for
    // the count.
    for (int i = 0; i < 100 && p.closed() < 1; i++)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(p.accepted(), 2);
    // Only the first connection is closed; the second belongs to the running screen.
    EXPECT_EQ(p.closed(), 1);
}

TEST_F(LuigiNet, AnUnreachableServiceLeavesNoJur)
{
    int port;
    { peer gone({}); port = gone.port(); }  // nobody listens there now
    use(port);
    // The start itself still succeeds; only the global jur is absent.
    ASSERT_TRUE(start("no_jur = jur == nil")) << log();
    EXPECT_EQ(global("no_jur"), "true");
}

// Checks the splitting of an answer without a socket: the result word must be the whole last field
// of the first line, so OK in the middle or OKAY at the end does not count.
TEST(LuigiNetClassify, WordAndText)
{
    const struct {
        const char* answer;
        const char* word;
        const char* text;  // nullptr: none
    } rows[] = {
        {"X:abc,OK\r\n", "OK", "X:abc"},
        {"OK\r\n", "OK", ""},
        {"BOOK,ERROR\r\n", "ERROR", "BOOK"},
        {"A:OK,B,SYNTAX\r\n", "SYNTAX", nullptr},
        {"A:,BLOCKED", "BLOCKED", nullptr},
        {"A:OKAY\r\n", "UNKNOWN", nullptr},
        {"A:x,OK\r\nB:y,ERROR\r\n", "OK", "A:x"},  // the first line only
        {"", "UNKNOWN", nullptr},
    };
    for (const auto& r : rows) {
        // The function takes a writable buffer, so each answer is copied; the copy also outlives
        // the result, whose text may point into it.
        std::string buf = r.answer;
        luigi_net_answer a = luigi_parcel_net_classify(buf.data());
        EXPECT_STREQ(a.word, r.word) << r.answer;
        EXPECT_EQ(a.has_text, r.text != nullptr) << r.answer;
        if (r.text && a.has_text) {
            // Compared by length, without relying on a terminator after the text.
            EXPECT_EQ(std::string(a.text, static_cast<size_t>(a.text_len)), r.text);
        }
    }
}

} // namespace

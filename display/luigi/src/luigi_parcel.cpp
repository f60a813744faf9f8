// `jur`: a script's service command, in-process through the parser's
// client "luigi", or over TCP to a remote test service.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <lua.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "dcp/dcp.h"
#include "luigi/luigi.h"
#include "os/os.h"

namespace {

// The UI thread stands still for this wait, since connecting is part of a screen's start.
constexpr int CONNECT_MS = 3000;
constexpr int RECV_WAIT_MS = 100;
constexpr size_t ANSWER_LEN = 1024;

// One piece of a command's text, newest first.
struct piece {
    piece* next;
    uint32_t len;
    char data[];
};
std::mutex chain_mu;
// Points at the newest piece; each next leads to an older one.
piece* luigi_parcel_response_chain_tail = nullptr;  // chain_mu

int dcp_id = -1;     // UI thread
int luigi_sock = -1;  // UI thread

int luigi_parcel_command_response(dcp_clnt_rec*, unsigned, unsigned, const char* text)
{
    if (text)
        luigi_parcel_save_response(text, static_cast<uint32_t>(std::strlen(text)));
    return 0;
}

int luigi_parcel_bin_rx(dcp_clnt_rec*, uint8_t*, uint32_t, dcp_done_fn, uintptr_t) { return 0; }

int luigi_parcel_bin_tx(dcp_clnt_rec*, const uint8_t* data, uint32_t len, dcp_done_fn, uintptr_t)
{
    luigi_parcel_save_response(data, len);
    return 0;
}

dcp_clnt_rec luigi_parcel_dcp_clnt = {0, luigi_parcel_command_response, luigi_parcel_bin_rx, luigi_parcel_bin_tx,
                                      "luigi"};

// The result words, by result code.
const char* const words[] = {"OK", "ERROR", "SYNTAX", "NOT FOUND", "BLOCKED"};

void set_blocking(int fd, bool on)
{
    int fl = os_fcntl(fd, F_GETFL);
    if (fl >= 0)
        os_fcntl(fd, F_SETFL, on ? fl & ~O_NONBLOCK : fl | O_NONBLOCK);
}

// An answer that came after an earlier call gave up waiting.
void drain(int fd)
{
    set_blocking(fd, false);
    char b[100];
    // Ends when nothing is pending (an error on the non-blocking socket) or the peer has closed
    // (0). Bytes left here would be read as the answer to the next command.
    while (os_recv(fd, b, sizeof b, 0) > 0) {
    }
    set_blocking(fd, true);
}

bool send_all(int fd, const char* p, size_t n)
{
    while (n > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE would by default
        // end the process. A send may take only part: of 10 bytes with 4 taken, the loop goes on
        // with the other 6.
        ssize_t w = os_send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Up to the first line end or a full buffer; each wait at most 100 ms.
bool luigi_parcel_net_recv_cmd(int fd, char* buf, size_t room)
{
    size_t have = 0;
    while (have < room) {
        pollfd p = {fd, POLLIN, 0};
        // The wait applies to each chunk, so an answer arriving in pieces may take longer in all.
        // A timeout gives up the whole answer, including what has already arrived.
        if (os_poll(&p, 1, RECV_WAIT_MS) <= 0)
            return false;
        ssize_t n = os_recv(fd, buf + have, room - have, 0);
        if (n <= 0)
            return false;
        // Searching the new bytes is enough, as an earlier line end would have ended the loop.
        bool end = std::memchr(buf + have, '\n', static_cast<size_t>(n)) != nullptr;
        have += static_cast<size_t>(n);
        if (end)
            return true;
    }
    return true;
}

} // namespace

int luigi_parcel_dcp_id() { return dcp_id; }

int luigi_parcel_save_response(const void* data, uint32_t length)
{
    if (!data)
        return 1;
    auto* p = static_cast<piece*>(std::malloc(sizeof(piece) + length));
    if (!p)
        return 1;
    p->len = length;
    // Filled before the lock is taken, so the lock covers only the linking.
    std::memcpy(p->data, data, length);
    std::lock_guard<std::mutex> l(chain_mu);
    p->next = luigi_parcel_response_chain_tail;
    luigi_parcel_response_chain_tail = p;
    return 0;
}

char* luigi_parcel_retrieve_response()
{
    piece* head;
    {
        // Detaches the whole chain at once; a piece saved from now on starts a new chain and
        // belongs to the next call.
        std::lock_guard<std::mutex> l(chain_mu);
        head = luigi_parcel_response_chain_tail;
        luigi_parcel_response_chain_tail = nullptr;
    }
    size_t total = 0;
    for (piece* p = head; p; p = p->next)
        total += p->len;
    char* text = total ? static_cast<char*>(std::calloc(total + 1, 1)) : nullptr;
    size_t end = total;
    // Fills the text from its end, since the newest piece comes first. With "ab", "cd" and "e"
    // saved in that order, total is 5: "e" goes to offset 4, "cd" to 2 and "ab" to 0. If the
    // allocation failed, the pieces are still freed.
    while (head) {
        piece* next = head->next;
        end -= head->len;
        if (text)
            std::memcpy(text + end, head->data, head->len);
        std::free(head);
        head = next;
    }
    return text;
}

void luigi_parcel_cmd_register(lua_State* L)
{
    // A slot once got is kept for the process. Without one (all ten were
    // taken: the text goes to the console client) a later start tries
    // again; so does one after the parser was set up afresh (tests).
    if (dcp_id == -1 || dcp_id == DCP_CLNT_DEF || dcp_get_clnt(dcp_id) != &luigi_parcel_dcp_clnt)
        dcp_id = dcp_clnt_add(&luigi_parcel_dcp_clnt);
    lua_register(L, "jur", luigi_parcel_cmd_execute);
}

void luigi_parcel_net_cmd_register(lua_State* L) { lua_register(L, "jur", luigi_parcel_net_cmd_execute); }

int luigi_parcel_cmd_execute(lua_State* L)
{
    size_t n = 0;
    const char* s = luaL_checklstring(L, 1, &n);
    std::vector<char> line(s, s + n);  // the parser changes its line in place
    line.push_back('\0');
    int r = dcp_parse(dcp_id, line.data());
    // Collected whatever the result, so text of a command that returns nil for it does not turn up
    // in the next command's answer.
    char* text = luigi_parcel_retrieve_response();
    lua_pushstring(L, r >= 0 && r <= DCP_BLOCKED ? words[r] : "UNKNOWN");
    if ((r == DCP_OK || r == DCP_ERROR) && text)
        lua_pushstring(L, text);
    else
        lua_pushnil(L);
    std::free(text);
    return 2;
}

luigi_net_answer luigi_parcel_net_classify(char* answer)
{
    char* end = std::strchr(answer, '\n');
    if (end)
        *end = '\0';
    size_t len = std::strlen(answer);
    // A "\r" before the line end has to go too, or "OK\r" would match none of the words.
    while (len > 0 && answer[len - 1] == '\r')
        answer[--len] = '\0';
    // "a,b,OK" splits at the last comma: the word is OK and the text "a,b", with text_len 3. A
    // bare "OK" has no separator and gives an empty text, not nil.
    char* sep = std::strrchr(answer, ',');
    const char* token = sep ? sep + 1 : answer;
    for (const char* w : words) {
        if (std::strcmp(token, w) != 0)
            continue;
        bool text = w == words[0] || w == words[1];
        // The text is not terminated at text_len, so the caller has to use the length.
        return {w, text, answer, sep ? static_cast<int>(sep - answer) : 0};
    }
    return {"UNKNOWN", false, nullptr, 0};
}

int luigi_parcel_net_cmd_execute(lua_State* L)
{
    size_t n = 0;
    const char* s = luaL_checklstring(L, 1, &n);
    int fd = luigi_sock;
    if (fd < 0) {
        lua_pushnil(L);
        return 1;
    }
    drain(fd);
    char buf[ANSWER_LEN] = {};
    // One byte of the zeroed buffer is held back, so even an answer that fills the room ends in a
    // NUL for luigi_parcel_net_classify. A failure gives the script a single nil in place of a
    // word and a text.
    if (!send_all(fd, s, n) || !send_all(fd, "\n", 1) || !luigi_parcel_net_recv_cmd(fd, buf, sizeof buf - 1)) {
        lua_pushnil(L);
        return 1;
    }
    luigi_net_answer a = luigi_parcel_net_classify(buf);
    lua_pushstring(L, a.word);
    if (a.has_text)
        lua_pushlstring(L, a.text, static_cast<size_t>(a.text_len));
    else
        lua_pushnil(L);
    return 2;
}

int luigi_parcel_net_connect(const char* host, int port)
{
    char port_txt[12];
    std::snprintf(port_txt, sizeof port_txt, "%d", port);
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, port_txt, &hints, &res) != 0 || !res) {
        if (res)
            freeaddrinfo(res);
        return 1;
    }
    int fd = os_socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
    bool ok = fd >= 0;
    if (ok) {
        // Bounded: an unreachable host must not hold the screen's start.
        set_blocking(fd, false);
        if (os_connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
            ok = errno == EINPROGRESS;
            pollfd p = {fd, POLLOUT, 0};
            // The socket also becomes writable when the attempt fails, so this wait alone proves
            // nothing. The second connect settles it: 0 or EISCONN means connected.
            ok = ok && os_poll(&p, 1, CONNECT_MS) == 1;
            ok = ok && (os_connect(fd, res->ai_addr, res->ai_addrlen) == 0 || errno == EISCONN);
        }
        // send_all counts on a blocking socket; on a non-blocking one a full send buffer would
        // look like a failure.
        set_blocking(fd, true);
    }
    freeaddrinfo(res);
    if (!ok) {
        if (fd >= 0)
            os_close(fd);
        return 1;
    }
    // The previous socket is closed only now, so a failed attempt leaves it open and in place.
    if (luigi_sock >= 0)
        os_close(luigi_sock);
    luigi_sock = fd;
    return 0;
}

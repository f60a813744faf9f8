// A parser client for command tests: keeps what a command answered, line by
// line and as a channel writes it, and runs one line as that client.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "dcp/dcp.h"

struct dcp_capture {
    dcp_clnt_rec rec;
    std::vector<std::string> lines;  // answer lines (kind 6), one by one
    std::string raw;                 // raw pieces (kind 7), joined
    std::string wire;                // every text, each answer line closed by line_end
    const char* line_end;
    int id = -1;
    std::mutex mu;  // guards the three above: a worker thread may answer too

    static int dspl(dcp_clnt_rec* p, unsigned kind, unsigned, const char* t)
    {
        auto* c = reinterpret_cast<dcp_capture*>(p);
        std::lock_guard<std::mutex> g(c->mu);
        c->wire += t;
        if (kind == DCP_DSPL_LINE) {
            c->lines.push_back(t);
            c->wire += c->line_end;
        }
        if (kind == DCP_DSPL_RAW) c->raw += t;
        return 0;
    }
    static int rx(dcp_clnt_rec*, uint8_t*, uint32_t, dcp_done_fn, uintptr_t) { return 0; }
    static int tx(dcp_clnt_rec*, const uint8_t*, uint32_t len, dcp_done_fn, uintptr_t) { return static_cast<int>(len); }

    explicit dcp_capture(const char* end = ",", const char* name = "cap")
        : rec{0, dspl, rx, tx, name}, line_end(end)
    {
    }
    void add()
    {
        id = dcp_clnt_add(&rec);
        rec.id = id;
    }
    void rem() { dcp_clnt_rem(id); }
    void clear()
    {
        std::lock_guard<std::mutex> g(mu);
        lines.clear();
        raw.clear();
        wire.clear();
    }
    // The result code; what was sent stays in the members.
    int run(const std::string& line)
    {
        clear();
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        return dcp_parse(id, buf.data());
    }
    // The wire, then the result word as the channel writes it ("?" for a
    // code without one).
    std::string answer(const std::string& line)
    {
        static const char* const words[] = {"OK", "ERROR", "SYNTAX", "NOT FOUND", "BLOCKED"};
        const int r = run(line);
        std::lock_guard<std::mutex> g(mu);
        return wire + (r >= 0 && r <= 4 ? words[r] : "?");
    }
    // What came since the last call or run, and clears it.
    std::string take()
    {
        std::lock_guard<std::mutex> g(mu);
        std::string w;
        w.swap(wire);
        return w;
    }
};

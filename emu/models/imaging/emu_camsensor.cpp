// The camera sensors' sub-devices: a 16-bit register space per sensor behind
// the sensor-configuration request. The main sensor's temperature byte, the
// OTP bytes and the sub sensor's information byte can be set from the
// console; a sensor can be absent or fail its requests.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "emu/emu.h"
#include "msm_camera/msm_sensor_cfg.h"

namespace {
struct sensor {
    const char* node;
    uint8_t addr7;
    uint8_t regs[65536];
    bool present = true;
    bool fail = false;
    std::string last_write;  // "REG:COUNT ..." of the last sequential write
};

struct state {
    std::mutex mu;
    sensor s[2] = {{"/dev/v4l-subdev12", 0x10, {}}, {"/dev/v4l-subdev13", 0x36, {}}};
};

constexpr uint16_t TEMP_REG = 0x0222;
constexpr uint16_t MAIN_OTP_REG = 0x9b24;
constexpr uint16_t SUB_OTP_REG = 0x3500;
constexpr uint16_t INFO_REG = 0x001a;

int handle(state& st, sensor& s, unsigned long req, void* arg)
{
    if (req != VIDIOC_MSM_SENSOR_CFG || !arg) {
        errno = ENOTTY;
        return -1;
    }
    std::lock_guard<std::mutex> l(st.mu);
    if (s.fail) {
        errno = EIO;
        return -1;
    }
    auto* cfg = static_cast<msm_sensor_cfg*>(arg);
    if (cfg->cfgtype == MSM_SENSOR_CFG_READ) {
        auto* rd = static_cast<msm_sensor_read*>(cfg->setting);
        if (rd->slave_addr != s.addr7 << 1 || rd->data_type != 1) {
            errno = EIO;
            return -1;
        }
        *rd->data = s.regs[rd->reg_addr];
        return 0;
    }
    if (cfg->cfgtype == MSM_SENSOR_CFG_SEQ_WRITE) {
        auto* wr = static_cast<msm_sensor_seq_write*>(cfg->setting);
        if (wr->slave_addr != s.addr7) {
            errno = EIO;
            return -1;
        }
        s.last_write.clear();
        for (uint16_t b = 0; b < wr->size; b++) {
            const msm_sensor_block& blk = wr->blocks[b];
            char d[24];
            snprintf(d, sizeof d, "%s0x%04x:%u", b ? " " : "", blk.reg_addr, blk.count);
            s.last_write += d;
            if (blk.count > sizeof blk.data) {
                errno = EINVAL;
                return -1;
            }
            for (uint16_t i = 0; i < blk.count; i++)
                s.regs[static_cast<uint16_t>(blk.reg_addr + i)] = blk.data[i];
        }
        return 0;
    }
    errno = EINVAL;
    return -1;
}

bool parse_byte(const std::string& t, uint8_t* out)
{
    char* end = nullptr;
    unsigned long v = strtoul(t.c_str(), &end, 0);
    if (t.empty() || *end || v > 255)
        return false;
    *out = static_cast<uint8_t>(v);
    return true;
}
} // namespace

void emu_camsensor_init()
{
    auto st = std::make_shared<state>();
    for (sensor& s : st->s) {
        emu_node n;
        n.device = true;
        n.read = [] { return std::string(); };
        n.write = [](int, std::string_view b) { return static_cast<ssize_t>(b.size()); };
        n.ioctl = [st, &s](int, unsigned long req, void* arg) { return handle(*st, s, req, arg); };
        n.present = [st, &s] {
            std::lock_guard<std::mutex> l(st->mu);
            return s.present;
        };
        emu_node_add(s.node, std::move(n));
    }
    emu_console_add(
        "camsensor",
        "camsensor temp RAW | otp main|sub B... | info B | reg main|sub REG | lastwrite main|sub | absent|present|fail|ok main|sub",
        [st](const std::vector<std::string>& a, std::vector<std::string>& out) -> std::string {
            if (a.empty())
                return "usage: camsensor temp|otp|info|reg|absent|present|fail|ok ...";
            std::lock_guard<std::mutex> l(st->mu);
            auto which = [&](const std::string& w) -> sensor* {
                return w == "main" ? &st->s[0] : w == "sub" ? &st->s[1] : nullptr;
            };
            uint8_t b;
            if (a[0] == "temp" && a.size() == 2 && parse_byte(a[1], &b)) {
                st->s[0].regs[TEMP_REG] = b;
                return "";
            }
            if (a[0] == "info" && a.size() == 2 && parse_byte(a[1], &b)) {
                st->s[1].regs[INFO_REG] = b;
                return "";
            }
            sensor* s = a.size() >= 2 ? which(a[1]) : nullptr;
            if (!s)
                return "name a sensor: main or sub";
            if (a[0] == "otp") {
                uint16_t reg = s == &st->s[0] ? MAIN_OTP_REG : SUB_OTP_REG;
                for (size_t i = 2; i < a.size(); i++) {
                    if (!parse_byte(a[i], &b))
                        return "bad byte " + a[i];
                    s->regs[static_cast<uint16_t>(reg + i - 2)] = b;
                }
                return "";
            }
            if (a[0] == "reg" && a.size() == 3) {
                unsigned long r = strtoul(a[2].c_str(), nullptr, 0);
                out.push_back(std::to_string(s->regs[r & 0xffff]));
                return "";
            }
            if (a[0] == "lastwrite") {
                out.push_back(s->last_write);
                return "";
            }
            if (a[0] == "absent" || a[0] == "present") {
                s->present = a[0] == "present";
                return "";
            }
            if (a[0] == "fail" || a[0] == "ok") {
                s->fail = a[0] == "fail";
                return "";
            }
            return "unknown: " + a[0];
        });
}

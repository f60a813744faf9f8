// The chip kit with small fixture chips: registers of 8 and 16 bits, a
// FIFO port behind a message hook, a value channel turned into registers
// through a range register, a data-ready line, the standard faults and the
// transfer log.
#include "emu_fixture.h"

#include "emu/emu_chip.h"
#include "emu/emu_gpio.h"
#include "emu/emu_pmic.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cmath>
#include <deque>

namespace {

// Registers small made-up chips with the emulator and checks that the console, the bus and the
// GPIO nodes agree about them. Console values land in a shared accel struct, and the register,
// line and message hooks read that struct when a transfer or a level is asked for. Tests reach the
// chips through the same device nodes and ioctls a phone program would use. Chips must be added
// after the emulated phone is set up and before a test talks to them.
constexpr int BUS = 3;
constexpr uint16_t ACC = 0x19, GAUGE = 0x55;
constexpr int DRDY_GPIO = 100;

// An accelerometer: identity 0xfa at 0x00, X/Y/Z counts (LSB first) at
// 0x02-0x07, status 0x09 (bit 0: new data), range 0x0f (0: 2 g, 1: 4 g),
// a FIFO port at 0x3f that pops a byte per read without moving the pointer.
struct accel {
    double acc[3] = {0, 0, 0};
    // Set by the acc channel and cleared by a data read; the status register and the drdy line
    // both report it, so they cannot disagree.
    bool fresh = false;
    std::deque<uint8_t> fifo;
    std::vector<int> events;  // the word events given, by index
};

constexpr uint32_t REG_ID = 0x00, REG_DATA = 0x02, REG_STATUS = 0x09, REG_RANGE = 0x0f, REG_FIFO = 0x3f;

// Turns m/s2 into signed 16-bit counts under the range in force. At 2 g, 9.80665 gives 32768 / 2 =
// 16384 and -4.903325 gives -8192, returned as 0xe000. Exactly 2 g would give 32768, which the
// clamp holds at 32767; without it the value would wrap to the most negative count.
uint16_t counts(const accel& s, emu_chip& c, int axis)
{
    double g = (c.peek_locked(REG_RANGE) & 1) ? 4 : 2;
    long v = std::lround(s.acc[axis] / 9.80665 * 32768.0 / g);
    v = std::max(-32768L, std::min(32767L, v));
    return static_cast<uint16_t>(v);
}

// The hooks capture the shared pointer by value, so the chip and the fixture work on one accel and
// it lives as long as either needs it.
emu_chip_def accel_def(std::shared_ptr<accel> s)
{
    emu_chip_def d;
    d.at.push_back({"fx-accel", emu_chip_bus::i2c, BUS, ACC});
    d.reset = {{REG_ID, 0xfa}};
    d.id_reg = REG_ID;
    // Six byte registers worked out at read time, so a new range takes effect at once. The offset
    // halved picks the axis and an odd offset picks the high byte: 0x05 is offset 3, the high byte
    // of Y.
    d.regs.push_back({REG_DATA, REG_DATA + 5, [s](emu_chip& c, uint32_t reg, uint16_t) {
                          uint16_t v = counts(*s, c, static_cast<int>(reg - REG_DATA) / 2);
                          return static_cast<uint16_t>((reg - REG_DATA) % 2 ? v >> 8 : v & 0xff);
                      }, nullptr});
    d.regs.push_back({REG_STATUS, REG_STATUS,
                      [s](emu_chip&, uint32_t, uint16_t) { return static_cast<uint16_t>(s->fresh ? 1 : 0); },
                      nullptr});
    emu_chip_channel acc;
    acc.name = "acc";
    acc.unit = "m/s2";
    acc.n = 3;
    // Wider than the 4 g range, about 39.2 m/s2, so accepted values can still reach the clamp in
    // counts.
    acc.min = -160;
    acc.max = 160;
    acc.apply = [s](emu_chip&, const std::vector<double>& v) {
        for (int i = 0; i < 3; ++i)
            s->acc[i] = v[static_cast<size_t>(i)];
        s->fresh = true;
    };
    d.channels.push_back(acc);
    emu_chip_channel fifo;
    fifo.name = "fifo";
    // With 0 here the channel takes a list of values, as when a test queues three bytes in one
    // line.
    fifo.n = 0;
    fifo.min = 0;
    fifo.max = 255;
    fifo.apply = [s](emu_chip&, const std::vector<double>& v) {
        for (double b : v)
            s->fifo.push_back(static_cast<uint8_t>(b));
    };
    d.channels.push_back(fifo);
    emu_chip_channel event;
    event.name = "event";
    // The hook gets the word's index, so tap arrives as 0 and shake as 1.
    event.words = {"tap", "shake"};
    event.apply = [s](emu_chip&, const std::vector<double>& v) { s->events.push_back(static_cast<int>(v.at(0))); };
    d.channels.push_back(event);
    // The false puts the line on a GPIO of the SoC; the PMIC test below passes true.
    d.lines.push_back({"drdy", false, DRDY_GPIO, [s](emu_chip&) { return s->fresh ? 1 : 0; }});
    // Sees a message before the default register handling. A FIFO read is served here in full,
    // which is why the pointer stays on the port, and an empty queue reads as 0.
    d.msg = [s](emu_chip& c, emu_chip_msg& m) {
        if (m.read && c.ptr == REG_FIFO) {
            for (size_t i = 0; i < m.len; ++i) {
                m.buf[i] = s->fifo.empty() ? 0 : s->fifo.front();
                if (!s->fifo.empty())
                    s->fifo.pop_front();
            }
            return 0;
        }
        // Looks at where the read starts, so one that begins at 0x04 leaves the flag set. The
        // default handler still has to supply the bytes, and clearing first loses nothing because
        // they come from acc.
        if (m.read && c.ptr == REG_DATA)
            s->fresh = false; // reading the data takes it
        return emu_chip_i2c_default(c, m);
    };
    return d;
}

// A fuel gauge: 16-bit register addresses and 16-bit registers, MSB first.
emu_chip_def gauge_def()
{
    emu_chip_def d;
    d.at.push_back({"fx-gauge", emu_chip_bus::i2c, BUS, GAUGE});
    d.reg_bits = 16;
    d.data_bits = 16;
    // Two address bytes reach up to 0xffff, so the register space has to hold 0x10000 entries.
    d.size = 0x10000;
    return d;
}

struct Chip : EmuPhone {
    std::shared_ptr<accel> s = std::make_shared<accel>();
    int fd = -1;
    void SetUp() override
    {
        // The base class goes first because the chips are added to the phone it sets up.
        EmuPhone::SetUp();
        emu_chip_add(accel_def(s));
        emu_chip_add(gauge_def());
        fd = os_open("/dev/i2c-3", O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        os_close(fd);
        EmuPhone::TearDown();
    }
    // Checks that the line was accepted or refused as expected, and joins the answer lines with
    // "|" so that one string compare covers them all.
    static std::string con(const std::string& line, bool ok = true)
    {
        std::vector<std::string> out;
        EXPECT_EQ(emu_console_run(line, out), ok) << line;
        std::string s;
        for (const auto& o : out)
            s += (s.empty() ? "" : "|") + o;
        return s;
    }
    // One combined write-then-read; 0 or the errno.
    int xfer(uint16_t addr, std::vector<uint8_t> w, uint8_t* r = nullptr, uint16_t rlen = 0)
    {
        i2c_msg m[2] = {{addr, 0, static_cast<uint16_t>(w.size()), w.data()}, {addr, I2C_M_RD, rlen, r}};
        // An empty w skips the address write and starts at the read message, and an rlen of 0
        // leaves the read out. The count has to match: {reg} with rlen 1 is two messages, {} with
        // rlen 2 is one.
        i2c_rdwr_ioctl_data d = {w.empty() ? &m[1] : m, static_cast<uint32_t>((w.empty() ? 0 : 1) + (rlen ? 1 : 0))};
        errno = 0;
        return os_ioctl(fd, I2C_RDWR, &d) < 0 ? errno : 0;
    }
    int read_reg(uint8_t reg, uint8_t* v) { return xfer(ACC, {reg}, v, 1); }
};

TEST_F(Chip, ListedAndItsRegistersSetAndGot)
{
    std::string all = con("chip");
    EXPECT_NE(all.find("fx-accel i2c-3 0x19 8/8"), std::string::npos) << all;
    EXPECT_NE(all.find("fx-gauge i2c-3 0x55 16/16"), std::string::npos) << all;
    EXPECT_NE(all.find("pm8941 spmi-0 0x00000-0xfffff 16/8"), std::string::npos) << all;
    EXPECT_NE(all.find("camsensor-main /dev/v4l-subdev12 0x10 16/8"), std::string::npos) << all;
    EXPECT_NE(all.find("apds_9930-prox i2c-12 0x39 8/8"), std::string::npos) << all;
    con("chip fx-accel set 0x20 1 0x2 0xff");
    EXPECT_EQ(con("chip fx-accel get 0x20 3"), "01 02 ff");
    EXPECT_EQ(con("chip fx-accel get 0"), "fa");
    uint8_t v = 0;
    EXPECT_EQ(read_reg(0x21, &v), 0);
    EXPECT_EQ(v, 2);
    // Junk is an error, never register 0.
    struct {
        const char* line;
        const char* why;
    } bad[] = {
        {"chip fx-accel get zz", "REG 'zz' is not a number"},
        {"chip fx-accel get 0x100", "outside 0 to 255"},
        {"chip fx-accel set 0x20 0x100", "outside 0 to 255"},
        {"chip fx-accel set 0x20", "missing VALUE"},
        {"chip fx-accel poke 0", "is not get|set|value|log"},
        {"chip nothing get 0", "no chip nothing"},
        {"chip fx-accel value acc 1 2", "takes 3 values"},
        {"chip fx-accel value spin 1", "no such channel: spin"},
    };
    // A refusal must give exactly one line, with the reason in it. The registers are read again
    // after the loop to show that none of these lines changed them.
    for (const auto& b : bad) {
        std::vector<std::string> out;
        EXPECT_FALSE(emu_console_run(b.line, out)) << b.line;
        ASSERT_EQ(out.size(), 1u) << b.line;
        EXPECT_NE(out[0].find(b.why), std::string::npos) << out[0];
    }
    EXPECT_EQ(con("chip fx-accel get 0x20 3"), "01 02 ff");
}

TEST_F(Chip, SixteenBitRegistersGoMsbFirst)
{
    // The first two bytes are the address 0x0010; the other four fill two registers, 0x1234 at
    // 0x10 and 0x5678 at 0x11.
    EXPECT_EQ(xfer(GAUGE, {0x00, 0x10, 0x12, 0x34, 0x56, 0x78}), 0);
    EXPECT_EQ(con("chip fx-gauge get 0x10 2"), "1234 5678");
    con("chip fx-gauge set 0x0200 0xbeef");
    uint8_t r[2] = {};
    EXPECT_EQ(xfer(GAUGE, {0x02, 0x00}, r, 2), 0);
    EXPECT_EQ(r[0], 0xbe);
    EXPECT_EQ(r[1], 0xef);
    // The pointer counts registers, not bytes: two bytes read from 0x200 move it by one.
    EXPECT_EQ(emu_chip_find("fx-gauge")->pointer(), 0x201u);
    con("chip fx-gauge set 0x10 0x10000", false);
}

TEST_F(Chip, ValueChannelTurnsIntoCountsThroughTheRange)
{
    con("chip fx-accel value acc 0 -4.903325 9.80665");
    EXPECT_EQ(con("chip fx-accel value acc"), "acc 0 -4.903325 9.80665 m/s2");
    uint8_t raw[6];
    ASSERT_EQ(xfer(ACC, {REG_DATA}, raw, 6), 0);
    EXPECT_EQ(raw[4] | raw[5] << 8, 16384);                   // 1 g at 2 g full scale
    EXPECT_EQ(static_cast<int16_t>(raw[2] | raw[3] << 8), -8192);
    // The stored acceleration stays in m/s2, so doubling the range halves the counts of the next
    // read.
    ASSERT_EQ(xfer(ACC, {REG_RANGE, 1}), 0);                  // 4 g
    ASSERT_EQ(xfer(ACC, {REG_DATA}, raw, 6), 0);
    EXPECT_EQ(raw[4] | raw[5] << 8, 8192);
    // 8192 is 0x2000, low byte first.
    EXPECT_EQ(con("chip fx-accel get 6 2"), "00 20");         // get shows the bus's view
    con("chip fx-accel value acc 0 0 1000", false);           // beyond the channel
}

TEST_F(Chip, WordChannelActsEachTimeItIsGiven)
{
    con("chip fx-accel value event tap");
    con("chip fx-accel value event tap");
    con("chip fx-accel value event shake");
    con("chip fx-accel value event jump", false);
    con("chip fx-accel value event tap tap", false);
    con("chip fx-accel value event 1", false);
    // The repeated tap counts twice, and the three refused lines add nothing.
    EXPECT_EQ(s->events, (std::vector<int>{0, 0, 1}));
}

TEST_F(Chip, DataReadyLineReadsThroughTheGpioNode)
{
    int e = os_open("/sys/class/gpio/export", O_WRONLY);
    // The gpio100 node has to be exported before its value file can be read.
    ASSERT_EQ(os_write(e, "100", 3), 3);
    os_close(e);
    const char* value = "/sys/class/gpio/gpio100/value";
    EXPECT_EQ(slurp(value), "0\n");
    con("chip fx-accel value acc 1 2 3");
    EXPECT_EQ(slurp(value), "1\n");
    EXPECT_EQ(emu_gpio_get(DRDY_GPIO).level, 1);
    uint8_t raw[6];
    // Reading from REG_DATA is what drops the line again.
    ASSERT_EQ(xfer(ACC, {REG_DATA}, raw, 6), 0);
    EXPECT_EQ(slurp(value), "0\n");
}

TEST_F(Chip, LineToAPmicGpioReadsThroughItsStatusRegister)
{
    // Shared, because the hook moves into the emulator with the chip and the test still has to
    // change the level it returns.
    auto on = std::make_shared<int>(0);
    emu_chip_def d;
    d.at.push_back({"fx-irq", emu_chip_bus::i2c, BUS, 0x60});
    d.lines.push_back({"int", true, 36, [on](emu_chip&) { return *on; }});
    emu_chip_add(std::move(d));
    EXPECT_EQ(con("pmic gpio 36"), "mode 0 invert 0 level 0");
    *on = 1;
    EXPECT_EQ(con("pmic gpio 36"), "mode 0 invert 0 level 1");
    EXPECT_EQ(emu_pmic_read(pm8941_gpio_reg(36, PM8941_PIN_STATUS1)), 0x81);
}

TEST_F(Chip, MessageHookSeesALoneAddressByteAndKeepsTheFifoPort)
{
    con("chip fx-accel value fifo 1 2 3");
    con("chip fx-accel log clear");
    // Sets the pointer and ends the transfer; the reads that follow send no address and carry on
    // from it.
    ASSERT_EQ(xfer(ACC, {REG_FIFO}), 0);
    uint8_t r[2] = {};
    ASSERT_EQ(xfer(ACC, {}, r, 2), 0);
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[1], 2);
    ASSERT_EQ(xfer(ACC, {}, r, 1), 0);
    EXPECT_EQ(r[0], 3);
    EXPECT_EQ(emu_chip_find("fx-accel")->pointer(), REG_FIFO);
    // A write is logged with its bytes, a read with its length alone.
    EXPECT_EQ(con("chip fx-accel log"), "w 3 0x19 3f|r 3 0x19 2|r 3 0x19 1");
    con("chip fx-accel log clear");
    EXPECT_EQ(con("chip fx-accel log"), "");
}

TEST_F(Chip, StandardFaults)
{
    // The unit is 10 ms, so this limit lets "slow 5" through and makes "slow 30" time out.
    ASSERT_EQ(os_ioctl(fd, I2C_TIMEOUT, reinterpret_cast<void*>(2)), 0); // 20 ms
    con("chip fx-accel set 0x10 0xab 0xcd");
    struct {
        const char* fault;
        uint8_t reg;
        int read_err;   // reading reg
        int write_err;  // writing 0x00 to reg
        uint8_t after;  // reg once the fault is cleared... or as read while in force
    } cases[] = {
        {"absent", 0x10, ENXIO, ENXIO, 0xab},
        {"nack", 0x10, EIO, EIO, 0xab},
        {"nack 0x11", 0x10, 0, 0, 0x00},
        {"nack 0x11", 0x11, EIO, EIO, 0xcd},
        {"slow 5", 0x10, 0, 0, 0x00},
        {"slow 30", 0x10, ETIMEDOUT, ETIMEDOUT, 0xab},
        {"wfail 0x10", 0x10, 0, EIO, 0xab},
        {"rfail 0x10", 0x10, EIO, 0, 0x00},
        {"stuck 0x10 0xf0", 0x10, 0, 0, 0xa0},
        {"id 0x33", 0x00, 0, 0, 0x33},
    };
    // Under its fault, a case reads the register, writes 0x00 to it and reads it again. For "stuck
    // 0x10 0xf0" the masked bits keep their old value: 0xab written with 0x00 leaves 0xa0.
    for (const auto& c : cases) {
        // Restores both registers, since the write in an earlier case may have zeroed one.
        con(std::string("chip fx-accel set 0x10 0xab 0xcd"));
        con(std::string("fault fx-accel ") + c.fault);
        EXPECT_EQ(con("fault"), std::string("fx-accel ") + c.fault);
        uint8_t v = 0x77;
        EXPECT_EQ(read_reg(c.reg, &v), c.read_err) << c.fault;
        if (c.reg != REG_ID) {
            EXPECT_EQ(xfer(ACC, {c.reg, 0x00}), c.write_err) << c.fault;
        }
        if (c.reg == REG_ID) {
            EXPECT_EQ(read_reg(REG_ID, &v), 0);
            EXPECT_EQ(v, c.after) << c.fault;
        } else if (c.read_err == 0) {
            EXPECT_EQ(read_reg(c.reg, &v), 0);
            EXPECT_EQ(v, c.after) << c.fault;
        }
        con("fault fx-accel none");
        EXPECT_EQ(con("fault"), "");
        // With the fault lifted the identity is 0xfa again, so "id" changes what is read and not
        // what is stored.
        EXPECT_EQ(read_reg(REG_ID, &v), 0) << c.fault;
        EXPECT_EQ(v, 0xfa);
    }
    // Kinds of one chip stand side by side; a kind set again replaces itself.
    con("fault fx-accel wfail 0x10");
    con("fault fx-accel rfail 0x11");
    con("fault fx-accel wfail 0x12");
    EXPECT_EQ(con("fault"), "fx-accel rfail 0x11|fx-accel wfail 0x12");
    // The second wfail took the place of the first, so 0x10 accepts writes again.
    EXPECT_EQ(xfer(ACC, {0x10, 1}), 0);
    EXPECT_EQ(xfer(ACC, {0x12, 1}), EIO);
    uint8_t v;
    EXPECT_EQ(read_reg(0x11, &v), EIO);
    con("fault fx-accel stuck 0x10", false);
    con("fault fx-gauge id 1", false);  // no identity register declared
    // The help text lists faults under the names of the chips that have been added.
    std::string help = con("help fault");
    EXPECT_NE(help.find("fault fx-accel stuck REG MASK: "), std::string::npos) << help;
    EXPECT_NE(help.find("fault fx-accel id BYTE: "), std::string::npos);
}

TEST_F(Chip, SeveralNamesAndPagesOfOneChip)
{
    // The APDS-9930 reaches its registers through a command byte (0x80 + REG).
    con("chip apds_9930-als set 0x01 0x5a");
    EXPECT_EQ(con("chip apds_9930-prox get 0x01"), "5a");
    con("chip mhl_sii8620_p2 set 0x10 0x22");
    // The pages hold separate registers although the names lead to one chip object, as the p5 and
    // p0 lookup shows.
    EXPECT_EQ(con("chip mhl_sii8620_p0 get 0x10"), "00");
    EXPECT_EQ(con("chip mhl_sii8620_p2 get 0x10"), "22");
    EXPECT_EQ(emu_chip_find("mhl_sii8620_p5"), emu_chip_find("mhl_sii8620_p0"));
    // A fault under one name holds for the whole chip, and shows once.
    con("fault apds_9930-als nack");
    // Same kind and same chip, so this replaces the nack given under the other name.
    con("fault apds_9930-prox nack 0x01");
    EXPECT_EQ(con("fault"), "apds_9930-prox nack 0x01");
    con("fault apds_9930-als none");
    EXPECT_EQ(con("fault"), "");
    con("fault apds_9930-prox absent");
    int bus12 = os_open("/dev/i2c-12", O_RDWR);
    ASSERT_GE(bus12, 0);
    uint8_t reg = 0x81, v = 0;
    i2c_msg m[2] = {{0x39, 0, 1, &reg}, {0x39, I2C_M_RD, 1, &v}};
    i2c_rdwr_ioctl_data d = {m, 2};
    EXPECT_LT(os_ioctl(bus12, I2C_RDWR, &d), 0);
    con("fault apds_9930-prox none");
    // I2C_RDWR returns the number of messages carried out, here the address write and the read.
    EXPECT_EQ(os_ioctl(bus12, I2C_RDWR, &d), 2);
    EXPECT_EQ(v, 0x5a);
    os_close(bus12);
}

TEST_F(Chip, DeviceNodeChip)
{
    emu_chip_def d;
    d.at.push_back({"fx-touch", emu_chip_bus::dev, 0, 0x20, 0, "/dev/fx_touch_ctl"});
    d.reset = {{0x05, 0x42}};
    // Uses the request number as the register address. Going through bus_read_locked lets the
    // standard faults apply: rfail 5 makes it return false, and the caller sees -1.
    d.dev.ioctl = [](emu_chip& c, const emu_chip_at&, unsigned long req, void* arg) {
        uint16_t v;
        if (!c.bus_read_locked(static_cast<uint32_t>(req), &v))
            return -1;
        *static_cast<int*>(arg) = v;
        return 0;
    };
    emu_chip_add(std::move(d));
    int t = os_open("/dev/fx_touch_ctl", O_RDWR);
    ASSERT_GE(t, 0);
    int v = 0;
    EXPECT_EQ(os_ioctl(t, 5, &v), 0);
    EXPECT_EQ(v, 0x42);
    con("fault fx-touch rfail 5");
    EXPECT_LT(os_ioctl(t, 5, &v), 0);
    // Absence makes a new open fail; the descriptor opened earlier still has to be closed.
    con("fault fx-touch absent");
    EXPECT_LT(os_open("/dev/fx_touch_ctl", O_RDWR), 0);
    os_close(t);
}

TEST_F(Chip, PmicRangeChipTakesItsAddressesFromThePmic)
{
    emu_chip_def d;
    d.at.push_back({"fx-flash", emu_chip_bus::pmic, 0, 0xD300, 0xD3FF});
    // The chip is addressed with full PMIC addresses such as 0xd340, so the space must cover them
    // and not just the 256 registers it claims.
    d.size = 0x100000;
    emu_chip_add(std::move(d));
    con("chip fx-flash set 0xd340 0x99");
    // The PMIC's own copy of the address stays untouched; the claimed range belongs to the new
    // chip.
    EXPECT_EQ(con("chip pm8941 get 0xd340"), "00");
    auto put = [](const char* f, const std::string& v) {
        int w = os_open((std::string("/sys/kernel/debug/spmi/spmi-0/") + f).c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        os_write(w, v.data(), v.size());
        os_close(w);
    };
    // Address and count select what the data file shows. Two bytes from 0xD33F cross a 16-byte
    // row, so the dump pads the first row up to its last column and starts a second.
    put("address", "0xD33F");
    put("count", "2");
    EXPECT_EQ(slurp("/sys/kernel/debug/spmi/spmi-0/data"), "0D330 -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- 00\n0D340 99\n");
    put("address", "0xD33F");
    put("data", "1 2");
    EXPECT_EQ(con("chip fx-flash get 0xd33f 2"), "01 02");
    // Only the second byte of the next write hits the failing register, yet the first must not be
    // stored either.
    con("fault fx-flash wfail 0xd340");
    put("data", "5 6");
    EXPECT_EQ(con("chip fx-flash get 0xd33f 2"), "01 02");  // refused whole
    EXPECT_EQ(emu_pmic_peek(0xd33f), 0);
    // The refused write is logged too, while the console's own get and set leave no entry.
    EXPECT_EQ(con("chip fx-flash log"), "r 0x0d33f 2|w 0x0d33f 01 02|w 0x0d33f 05 06");
}

TEST_F(Chip, GpioLogKeepsOutputChangesWithThePhonesTime)
{
    con("gpio log clear");
    int e = os_open("/sys/class/gpio/export", O_WRONLY);
    os_write(e, "14", 2);
    os_close(e);
    int dir = os_open("/sys/class/gpio/gpio14/direction", O_WRONLY);
    // Writing "high" makes the pin an output at level 1 in one step, so it gives one log line.
    os_write(dir, "high", 4);
    os_close(dir);
    emu_pmic_write(pm8941_gpio_reg(5, PM8941_PIN_MODE_CTL), 0x11);  // output, inverted: high
    emu_pmic_write(pm8941_gpio_reg(5, PM8941_PIN_MODE_CTL), 0x11);  // no change
    int val = os_open("/sys/class/gpio/gpio14/value", O_WRONLY);
    os_write(val, "0", 1);
    os_close(val);
    auto log = emu_gpio_log();
    // Three entries from four changes asked for: the repeated PMIC write leaves the level as it
    // was.
    ASSERT_EQ(log.size(), 3u) << con("gpio log");
    double t[3];
    char what[3][32];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(std::sscanf(log[static_cast<size_t>(i)].c_str(), "%lf %31[^\n]", &t[i], what[i]), 2) << log[i];
    EXPECT_STREQ(what[0], "soc 14 1");
    EXPECT_STREQ(what[1], "pmic 5 1");
    EXPECT_STREQ(what[2], "soc 14 0");
    EXPECT_LE(t[0], t[1]);
    EXPECT_LE(t[1], t[2]);
    EXPECT_NEAR(t[2], emu_chip_now(), 5.0);
    con("gpio log clear");
    EXPECT_EQ(con("gpio log"), "");
}

// One bounded log for the chips and the attribute models, one console for
// it: the newest lines kept in order, "clear" or nothing after the word.
TEST_F(Chip, LogsKeepTheNewestLinesBehindOneConsole)
{
    emu_log log;
    // Two lines more than the log holds, so "0" and "1" drop out and "2" becomes the oldest.
    for (size_t i = 0; i < emu_log::MAX + 2; ++i)
        log.add(std::to_string(i));
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), emu_log::MAX);
    EXPECT_EQ(lines.front(), "2");
    EXPECT_EQ(lines.back(), std::to_string(emu_log::MAX + 1));
    // This local fd hides the fixture's bus descriptor, which TearDown still closes.
    int fd = os_open("/sys/devices/system/cpu/cpu1/online", O_WRONLY);
    ASSERT_GE(fd, 0);
    os_write(fd, "1", 1);
    os_close(fd);
    EXPECT_EQ(con("cpu writes"), "/sys/devices/system/cpu/cpu1/online=1");
    // Extra words after "clear" are refused as well, so a mistyped line cannot pass for a clear.
    for (const char* junk : {"cpu writes clear now", "cpu writes all", "vreg writes 1", "chip pm8941 log clear 2"})
        con(junk, false);
    con("cpu writes clear");
    EXPECT_EQ(con("cpu writes"), "");
}

} // namespace

// Client records: ids, references, release and the restart; and which peer
// socket files the relay may remove.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "emu/test/emu_fixture.h"
#include "modrelay/modrelay.h"
#include "modrelay/modrelay_calls.h"
#include "modrelay/modrelay_client.h"

namespace {

// The baseline is read after the init, so whatever the init allocates does not count. TearDown
// releases the lists before comparing, and a record that a test still holds a reference to would
// survive that release and fail the comparison.
struct Records : ::testing::Test {
    int allocs = 0;
    void SetUp() override
    {
        modrelay_clients_init();
        allocs = modrelay_alloc_count();
    }
    void TearDown() override
    {
        modrelay_release_all_clients();
        EXPECT_EQ(modrelay_alloc_count(), allocs) << "every record freed";
    }
};

TEST_F(Records, IdsSkipHeldOnesAndRunOutAsFailure)
{
    int rc = 0;
    std::vector<int> ids;
    for (int i = 0; i < 254; ++i) {
        modrelay_client_data* r = modrelay_client_add(2, 7, &rc);
        ASSERT_NE(r, nullptr) << i;
        ids.push_back(r->client_id);
        // This drops the caller's reference but leaves the record in its list, so the id stays
        // taken and the next add has to pick another.
        modrelay_client_relref(&r);
    }
    EXPECT_EQ(ids.front(), 1);
    EXPECT_EQ(ids.back(), 254);
    EXPECT_EQ(modrelay_client_add(2, 7, &rc), nullptr);
    EXPECT_EQ(rc, -1) << "no id left in DMS";
    // Another service has its ids still; a released one comes back.
    modrelay_client_data* other = modrelay_client_add(3, 7, &rc);
    ASSERT_NE(other, nullptr);
    modrelay_client_relref(&other);
    // The id comes first and the service second here, the reverse of the lookup calls. With 1 to
    // 99 and 101 to 254 still listed, 100 is the one id the next add can return.
    EXPECT_EQ(modrelay_release_client_data(100, 2, true, true), 0);
    modrelay_client_data* again = modrelay_client_add(2, 7, &rc);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->client_id, 100);
    modrelay_client_relref(&again);
}

TEST_F(Records, AHeldRecordIsOnlyMarkedAndItsLastHolderFreesIt)
{
    int rc = 0;
    modrelay_client_data* r = modrelay_client_add(9, 3, &rc);
    ASSERT_NE(r, nullptr);
    uint8_t id = r->client_id;
    modrelay_client_data copy;
    ASSERT_TRUE(modrelay_get_client_info(9, id, &copy));
    EXPECT_EQ(copy.conn, 3u);
    EXPECT_EQ(copy.next, nullptr) << "a copy, not the record";
    // The reference from the add is still out, so the release succeeds but leaves the record
    // listed: the count stays 1 while lookups already refuse it. Dropping that reference below
    // removes the record and nulls the pointer.
    EXPECT_EQ(modrelay_release_client_data(id, 9, true, true), 0);
    EXPECT_EQ(modrelay_client_find_and_addref(9, id), nullptr) << "marked";
    EXPECT_EQ(modrelay_client_count(9), 1);
    modrelay_client_relref(&r);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(modrelay_client_count(9), 0);
    EXPECT_EQ(modrelay_release_client_data(id, 48, true, true), -1) << "service id range";
}

TEST_F(Records, ARestartEmptiesTheListsAndAHolderStillFreesItsRecord)
{
    int rc = 0;
    modrelay_client_data* held = modrelay_client_add(5, 1, &rc);
    modrelay_client_data* idle = modrelay_client_add(5, 1, &rc);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(idle, nullptr);
    modrelay_client_relref(&idle);
    // Both records are in this count. The release frees the idle one (before - 1) and takes the
    // held one off the list, leaving its memory to the last relref (before - 2).
    int before = modrelay_alloc_count();
    modrelay_release_all_clients();
    EXPECT_EQ(modrelay_client_count(5), 0);
    EXPECT_EQ(modrelay_alloc_count(), before - 1) << "the idle one went at once";
    modrelay_client_relref(&held);
    EXPECT_EQ(modrelay_alloc_count(), before - 2) << "the held one with its last holder";
}

TEST_F(Records, AClosedConnectionTakesOnlyItsOwnRecords)
{
    int rc = 0;
    for (uint32_t conn : {1u, 2u, 1u}) {
        modrelay_client_data* r = modrelay_client_add(12, conn, &rc);
        ASSERT_NE(r, nullptr);
        modrelay_client_relref(&r);
    }
    // The three adds got ids 1, 2 and 3 for connections 1, 2 and 1, so this removes ids 1 and 3
    // and leaves id 2.
    modrelay_release_clients_with_conn(1);
    EXPECT_EQ(modrelay_client_count(12), 1);
    modrelay_client_data copy;
    EXPECT_TRUE(modrelay_get_client_info(12, 2, &copy)) << "connection 2's id";
}

struct PeerFiles : EmuPhone {};

TEST_F(PeerFiles, OnlySocketsDirectlyInTheRelaysDirectoryGo)
{
    os_mkdir("/dev/socket/qmux_radio", 0770);
    os_mkdir("/data", 0755);
    auto bind_at = [](const char* path) {
        int fd = os_socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The terminator is not copied; the zeroed address supplies it.
        std::memcpy(a.sun_path, path, strlen(path));
        EXPECT_EQ(os_bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
        return fd;
    };
    bind_at("/dev/socket/qmux_radio/peer");
    bind_at("/data/peer");
    os_symlink("/data/peer", "/dev/socket/qmux_radio/link");
    os_symlink("/data", "/dev/socket/qmux_radio/dir");
    int f = os_open("/dev/socket/qmux_radio/plain", O_WRONLY | O_CREAT, 0644);
    os_close(f);
    // The refused rows cover a link to a socket, a path through a linked directory, a regular file
    // and a path without a file name. The one with ".." leads to the same socket as the first row
    // and is still refused, so the form of the path counts as well as its target.
    struct row {
        const char* path;
        bool removable;
    } rows[] = {
        {"/dev/socket/qmux_radio/peer", true},  {"/data/peer", false},
        {"/dev/socket/qmux_radio/link", false}, {"/dev/socket/qmux_radio/dir/peer", false},
        {"/dev/socket/qmux_radio/plain", false}, {"/dev/socket/qmux_radio/../qmux_radio/peer", false},
        {"/dev/socket/qmux_radio/", false},     {"", false},
    };
    for (const auto& w : rows)
        EXPECT_EQ(modrelay_peer_file_removable(w.path), w.removable) << w.path;
}

} // namespace

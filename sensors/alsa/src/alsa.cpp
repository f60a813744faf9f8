/*
 * Sets mixer elements from lists of rows through one shared control handle, and runs PCM streams
 * on top of those settings. A tone or capture start writes its two lists, sets the flag its worker
 * loops on, then opens the PCM and hands the record to the thread. The stop changes the flag,
 * joins the worker and only then touches the lists again, so the mixer keeps its route while data
 * still moves. Loopback streams use the same open and close steps but have no thread, and their
 * record's handle tells whether they run.
 */
#include "alsa/alsa.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tmr/tmr.h"

namespace {

// The sign carries meaning: the reader goes on while the state is 0 or more, so both ST_STOPPING
// and ST_FAILED end it.
constexpr int ST_NEVER = -9, ST_READY = 0, ST_CAPTURE = 2, ST_STOPPING = -8, ST_FAILED = -10;
constexpr int CTL_WAIT_MS = 4500, CTL_RETRY_MS = 50;

// These four objects are made together and shared by all passes. A non-null id marks the whole set
// as ready, because a partial set-up is freed and cleared again.
snd_ctl_t* ctl_handle = nullptr;
snd_ctl_elem_id_t* id = nullptr;
snd_ctl_elem_info_t* info = nullptr;
snd_ctl_elem_value_t* control = nullptr;

std::atomic<int> alsa_state{ST_NEVER};
std::atomic<int> tgen_running{0};
alsa_ctl_row* current_cfg[4] = {};  // tone on, tone gain, analyser on, analyser gain
// Never destroyed: a worker may still run when the process ends.
std::thread& alsa_pcm_write_handle = *new std::thread;
std::thread& alsa_pcm_read_handle = *new std::thread;
alsa_cfg_entry* alsa_configuration = nullptr;

uint32_t row_type(const alsa_ctl_row& r) { return r.kind & 0xff; }
uint32_t row_class(const alsa_ctl_row& r) { return (r.kind >> 8) & 0xff; }

// Set-up can fail between any two allocations, so each pointer is tested. Clearing id lets the
// next alsa_ctl_init try again from the start.
void ctl_free()
{
    if (control != nullptr)
        snd_ctl_elem_value_free(control);
    if (id != nullptr)
        snd_ctl_elem_id_free(id);
    if (info != nullptr)
        snd_ctl_elem_info_free(info);
    if (ctl_handle != nullptr)
        snd_ctl_close(ctl_handle);
    ctl_handle = nullptr;
    id = nullptr;
    info = nullptr;
    control = nullptr;
}

// No element-info query on the empty id: a kernel fails it, and Debian's
// alsa-lib aborts on it for an external control.
int alsa_ctl_init(const char* name)
{
    if (id != nullptr)
        return 0;
    if (name == nullptr) {
        alsa_state = ST_FAILED;
        return -1;
    }
    // Each step runs only if the one before succeeded, so err holds the first failure when the
    // chain ends.
    int err = snd_ctl_open(&ctl_handle, name, 0);
    if (err >= 0)
        err = snd_ctl_elem_info_malloc(&info);
    if (err >= 0)
        err = snd_ctl_elem_id_malloc(&id);
    if (err >= 0)
        err = snd_ctl_elem_value_malloc(&control);
    if (err < 0) {
        ctl_free();
        alsa_state = ST_FAILED;
        return err;
    }
    // The interface is set once here; bind later changes only the numid.
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_info_set_id(info, id);
    alsa_state = ST_READY;
    return 0;
}

// Makes up to 4500 / 50 = 90 attempts, sleeping 50 ms after each failed one, for a card that is
// not there yet. Once id exists it returns at once without sleeping.
bool ctl_wait()
{
    for (int budget = CTL_WAIT_MS; id == nullptr && budget >= 1; budget -= CTL_RETRY_MS) {
        alsa_ctl_init("default");
        if (id != nullptr)
            break;
        tmr_msleep(CTL_RETRY_MS);
    }
    return id != nullptr;
}

// Writes to the element that bind put into control, so bind must run first for the same row. The
// row's index picks the value inside that element.
int elem_write(const alsa_ctl_row& r, long v)
{
    if (row_type(r) == 1)
        snd_ctl_elem_value_set_boolean(control, r.index, v);
    else
        snd_ctl_elem_value_set_integer(control, r.index, v);
    return snd_ctl_elem_write(ctl_handle, control);
}

void bind(const alsa_ctl_row& r)
{
    snd_ctl_elem_id_set_numid(id, r.numid);
    snd_ctl_elem_value_set_id(control, id);
}

// Returns 0 when the stream is prepared or resumed, otherwise -1. An underrun or overrun (-EPIPE)
// needs a new prepare; a suspended stream (-ESTRPIPE) is polled until resume stops answering
// -EAGAIN, and is prepared afresh if it cannot resume.
int recover(snd_pcm_t* pcm, int err)
{
    if (err == -EPIPE)
        return snd_pcm_prepare(pcm) < 0 ? -1 : 0;
    if (err == -ESTRPIPE) {
        while ((err = snd_pcm_resume(pcm)) == -EAGAIN)
            tmr_msleep(1);
        if (err < 0)
            err = snd_pcm_prepare(pcm);
        return err < 0 ? -1 : 0;
    }
    return snd_pcm_prepare(pcm) < 0 ? -1 : 0;
}

// The near calls may grant other values than those asked for, so the granted rate, buffer and
// period are written back into the record, and later code counts with them. The buffer is fixed
// before the period, which is then chosen to suit it. An early return can leave the record partly
// updated.
int set_hwparams(alsa_pcm_cfg* rec, snd_pcm_hw_params_t* params)
{
    snd_pcm_t* h = rec->handle;
    int err;
    unsigned rate = rec->rate;
    snd_pcm_uframes_t buffer = rec->buf_size, period = rec->period;
    if ((err = snd_pcm_hw_params_any(h, params)) < 0 ||
        (err = snd_pcm_hw_params_set_access(h, params, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (err = snd_pcm_hw_params_set_format(h, params, static_cast<snd_pcm_format_t>(rec->format))) < 0 ||
        (err = snd_pcm_hw_params_set_rate_near(h, params, &rate, nullptr)) < 0)
        return err;
    rec->rate = rate;
    if ((err = snd_pcm_hw_params_set_channels(h, params, rec->channels)) < 0 ||
        (err = snd_pcm_hw_params_set_buffer_size_near(h, params, &buffer)) < 0)
        return err;
    rec->buf_size = static_cast<uint32_t>(buffer);
    if ((err = snd_pcm_hw_params_set_period_size_near(h, params, &period, nullptr)) < 0)
        return err;
    rec->period = static_cast<uint32_t>(period);
    return snd_pcm_hw_params(h, params);
}

// Opens and configures a record's PCM; closed again on failure.
int pcm_open_setup(alsa_pcm_cfg* rec)
{
    int err = snd_pcm_open(&rec->handle, rec->device, static_cast<snd_pcm_stream_t>(rec->stream), 0);
    if (err < 0) {
        rec->handle = nullptr;
        return err;
    }
    if (rec->stream == 0)
        snd_pcm_hw_free(rec->handle);
    snd_pcm_hw_params_t* params = nullptr;
    err = snd_pcm_hw_params_malloc(&params);
    if (err >= 0) {
        err = set_hwparams(rec, params);
        snd_pcm_hw_params_free(params);
    }
    if (err >= 0)
        err = snd_pcm_prepare(rec->handle);
    // The handle must not stay set after a close: alsa_pcm_start takes a non-null handle for a
    // running stream.
    if (err < 0) {
        snd_pcm_close(rec->handle);
        rec->handle = nullptr;
    }
    return err;
}

// Non-blocking mode is set first so that the drain does not wait for queued frames to play out.
// The cleared handle lets the record be started again.
void pcm_close(alsa_pcm_cfg* rec)
{
    snd_pcm_nonblock(rec->handle, 1);
    snd_pcm_drain(rec->handle);
    snd_pcm_hw_free(rec->handle);
    snd_pcm_close(rec->handle);
    rec->handle = nullptr;
}

// Frames of the wave buffer, by its allocation.
snd_pcm_uframes_t alloc_frames(const alsa_pcm_cfg* rec)
{
    // A sample takes 2 bytes, so 3840 bytes hold 960 stereo frames. A channel count of 0 is
    // treated as 1 to keep the division valid.
    return rec->buf_alloc / (2 * std::max<uint32_t>(rec->channels, 1));
}

const int16_t* frame_at(const alsa_pcm_cfg* rec, snd_pcm_uframes_t f)
{
    // The pointer steps in samples, not frames: frame 10 of a stereo record is sample 20.
    return static_cast<const int16_t*>(rec->buf) + f * std::max<uint32_t>(rec->channels, 1);
}

// Feeds the tone in blocks of B frames, replaying the wave buffer until tgen_running leaves 1,
// then closes the PCM itself.
void alsa_pcm_write_thread(alsa_pcm_cfg* rec)
{
    const snd_pcm_uframes_t B = rec->frames, L = rec->cycle_len, all = alloc_frames(rec);
    // Offsets wrap at whole cycles that the allocation holds, so every
    // write stays inside it and continues the wave in phase.
    const snd_pcm_uframes_t wrap = 2 * L <= all ? 2 * L : L;
    // The first write starts as far into the wave as the granted buffer reaches past the counted
    // cycles. With L 48, 40 cycles and 4096 granted frames, whole is 3840 and the remaining 256
    // frames give 256 % 96 = 64.
    const uint64_t whole = static_cast<uint64_t>(rec->cycles_in_buffer) * L * 2;
    snd_pcm_uframes_t offset = rec->buf_size > whole ? (rec->buf_size - whole) % (2 * L) : 0;
    // If only one cycle fits the allocation, the start is folded into it: 64 becomes 64 % 48 = 16.
    offset %= wrap;
    snd_pcm_t* h = rec->handle;
    snd_pcm_nonblock(h, 0);
    while (tgen_running.load() == 1) {
        snd_pcm_sframes_t avail = snd_pcm_avail_update(h);
        snd_pcm_sframes_t res = 0;
        if (avail < 0) {
            res = avail;
        } else if (static_cast<snd_pcm_uframes_t>(avail) < B) {
            // Waiting here rather than in a blocking write lets the loop look at tgen_running
            // again after each millisecond.
            tmr_msleep(1);
            continue;
        } else {
            // Near the end of the allocation the block is cut short; the next one then continues
            // from the wrapped offset.
            const snd_pcm_uframes_t n = std::min(B, all - offset);
            res = snd_pcm_writei(h, frame_at(rec, offset), n);
            // A full block of whole cycle pairs ends in the phase it began with, so the offset can
            // stay. Otherwise it moves on by what was accepted: with B 100, L 48 and offset 0, the
            // next write starts at 100 % 96 = 4.
            if (res > 0 && (static_cast<snd_pcm_uframes_t>(res) != B || B % (2 * L) != 0))
                offset = (offset + static_cast<snd_pcm_uframes_t>(res)) % wrap;
        }
        // Errors from the space query and from the write both end up here. The loop then tries
        // again, whatever the recovery gave, until the stop.
        if (res < 0) {
            tmr_msleep(1);
            recover(h, static_cast<int>(res));
        }
    }
    pcm_close(rec);
}

// Fills the same buffer from its start again and again, so a later pass overwrites the earlier
// one. The state is checked between passes only: a stop lets the current pass finish, and after
// the join the buffer holds a full block unless a read error cut it short.
void alsa_pcm_read_thread(alsa_pcm_cfg* rec)
{
    snd_pcm_t* h = rec->handle;
    const uint32_t ch = std::max<uint32_t>(rec->channels, 1);
    // The block is limited to what the allocation holds, even if frames asks for more.
    const snd_pcm_uframes_t want = std::min<snd_pcm_uframes_t>(rec->frames, rec->buf_alloc / (2 * ch));
    while (alsa_state.load() >= 0) {
        auto* pos = static_cast<int16_t*>(rec->buf);
        snd_pcm_uframes_t got = 0;
        while (got < want) {
            snd_pcm_sframes_t n = snd_pcm_readi(h, pos, want - got);
            // After an overrun the pass goes on at the same position and keeps the frames it
            // already has.
            if (n == -EPIPE) {
                snd_pcm_prepare(h);
                continue;
            }
            // Any other error gives up this pass; the next one starts again at the beginning of
            // the buffer.
            if (n < 0)
                break;
            got += static_cast<snd_pcm_uframes_t>(n);
            pos += static_cast<size_t>(n) * ch;
        }
    }
    snd_pcm_close(h);
    rec->handle = nullptr;
}

// Queues wave data before the writer exists, so the stream has something to play at once. The
// caller must have set tgen_running to 1, or the new thread would leave its loop immediately.
int __alsa_tgen_setup(alsa_pcm_cfg* rec)
{
    if (rec->buf == nullptr)
        return -1;
    int err = pcm_open_setup(rec);
    if (err < 0)
        return err;
    const uint32_t bytes = static_cast<uint32_t>(get_format_bytes(rec->format));
    const uint32_t periods = rec->period == 0 ? 0 : rec->buf_size / (rec->period * bytes);
    const snd_pcm_uframes_t all = alloc_frames(rec);
    for (uint32_t i = 0; i < periods; ++i) {
        const snd_pcm_uframes_t at = static_cast<snd_pcm_uframes_t>(i) * rec->period;
        if (at + rec->period > all)
            break;  // the prefill never reads past the wave buffer
        snd_pcm_sframes_t n = snd_pcm_writei(rec->handle, frame_at(rec, at), rec->period);
        if (n != static_cast<snd_pcm_sframes_t>(rec->period)) {
            // A short count carries no error code, so it is handled as an underrun. The same
            // period is then written once more.
            if (recover(rec->handle, n < 0 ? static_cast<int>(n) : -EPIPE) < 0) {
                snd_pcm_close(rec->handle);
                rec->handle = nullptr;
                return -1;
            }
            snd_pcm_writei(rec->handle, frame_at(rec, at), rec->period);
        }
    }
    // Assigning to a std::thread that is still joinable terminates the process, so a finished
    // writer is joined first.
    if (alsa_pcm_write_handle.joinable())
        alsa_pcm_write_handle.join();
    alsa_pcm_write_handle = std::thread(alsa_pcm_write_thread, rec);
    return 0;
}

// The caller must have set ST_CAPTURE already, because the reader tests the state before its first
// read. As with the writer, the old thread is joined before its object is reused.
int __alsa_auan_setup(alsa_pcm_cfg* rec)
{
    int err = pcm_open_setup(rec);
    if (err < 0)
        return err;
    if (alsa_pcm_read_handle.joinable())
        alsa_pcm_read_handle.join();
    alsa_pcm_read_handle = std::thread(alsa_pcm_read_thread, rec);
    return 0;
}

} // namespace

void alsa_init() {}
// Only the pointer is kept, so the table must outlive its use here.
void alsa_cfg_attach(alsa_cfg_entry* table) { alsa_configuration = table; }
alsa_cfg_entry* alsa_cfg_get() { return alsa_configuration; }

// Walks the rows in list order and writes one value of each. With sel 5 a plain row writes
// values[2], its on value, while a gain row writes values[5]. With save the chosen value also
// becomes values[1], which selector 1 writes again later. An error ends the pass and leaves the
// earlier rows applied.
int __alsa_ctl_set(alsa_ctl_row* list, int sel, bool save, bool gain_only)
{
    if (list == nullptr || sel < 0)
        return -1;
    if (!ctl_wait())
        return -1;
    int result = 0;
    for (alsa_ctl_row* r = list; r->kind != 0; ++r) {
        bind(*r);
        int vi;
        if (row_class(*r) == ALSA_ROW_GAIN) {
            vi = sel;
        } else if (gain_only) {
            continue;
        } else if (row_class(*r) == ALSA_ROW_DELAY) {
            // The pause takes effect at its place in the list, between the writes around it; a
            // negative time counts as 0.
            tmr_msleep(static_cast<uint32_t>(std::max<int16_t>(r->values[0], 0)));
            continue;
        } else {
            vi = std::min(sel, 2);
        }
        // A row has ten values, so a larger step must not reach the array.
        if (vi > 9)
            return result;
        if (save)
            r->values[1] = r->values[vi];
        const int err = elem_write(*r, r->values[vi]);
        if (err < 0)
            return err;
        result = err;
    }
    return result;
}

int alsa_ctl_set(alsa_ctl_row* list, int sel) { return __alsa_ctl_set(list, sel, true, false); }
int alsa_ctl_set_nosave(alsa_ctl_row* list, int sel) { return __alsa_ctl_set(list, sel, false, false); }
int alsa_ctl_set_on(alsa_ctl_row* list) { return __alsa_ctl_set(list, 2, true, false); }
int alsa_ctl_set_no_change(alsa_ctl_row* list) { return __alsa_ctl_set(list, 1, true, false); }
int alsa_ctl_set_default(alsa_ctl_row* list) { return __alsa_ctl_set(list, 0, true, false); }
int alsa_ctl_set_gain(alsa_ctl_row* list, int step) { return __alsa_ctl_set(list, step, true, true); }
int alsa_ctl_set_gain_no_save(alsa_ctl_row* list, int step) { return __alsa_ctl_set(list, step, false, true); }

// Unlike the set passes, a missing list counts as success here, so a stop can pass on an optional
// list. Delay rows are skipped, and every error comes back as -1.
int alsa_ctl_set_off(alsa_ctl_row* list)
{
    if (list == nullptr)
        return 0;
    if (!ctl_wait())
        return -1;
    for (alsa_ctl_row* r = list; r->kind != 0; ++r) {
        bind(*r);
        if (row_class(*r) == ALSA_ROW_DELAY)
            continue;
        if (elem_write(*r, r->off) < 0)
            return -1;
    }
    return 0;
}

// Moves the chosen value into values[1] without touching the card; a negative value means the row
// lacks that step and keeps its old one. One such row gives -1, the same result as a refused
// selector or list. Any non-zero mode limits the pass to gain rows.
int __alsa_ctl_set_noapply(alsa_ctl_row* list, int sel, int mode)
{
    if (sel > 9)
        return -1;
    if (list == nullptr || sel < 0)
        return -1;
    int missing = 0;
    for (alsa_ctl_row* r = list; r->kind != 0; ++r) {
        int vi;
        if (row_class(*r) == ALSA_ROW_GAIN)
            vi = sel;
        else if (mode != 0)
            continue;
        else
            vi = std::min(sel, 2);
        if (r->values[vi] >= 0)
            r->values[1] = r->values[vi];
        else
            ++missing;
    }
    return -missing;
}

int alsa_ctl_set_noapply(alsa_ctl_row* list, int sel) { return __alsa_ctl_set_noapply(list, sel, 0); }
int alsa_ctl_set_gain_noapply(alsa_ctl_row* list, int step) { return __alsa_ctl_set_noapply(list, step, -10); }

int alsa_tgen_start(alsa_pcm_cfg* rec, alsa_ctl_row* on, alsa_ctl_row* gain)
{
    if (tgen_running.load() == 1)
        return 0;
    bool ok = alsa_ctl_set_on(on) >= 0 && alsa_ctl_set(gain, 1) >= 0;
    if (ok) {
        current_cfg[0] = on;
        current_cfg[1] = gain;
        // The flag must be 1 before the set-up starts the writer, which runs only while it is.
        tgen_running = 1;
        ok = rec != nullptr && __alsa_tgen_setup(rec) >= 0;
    }
    if (!ok) {
        current_cfg[0] = current_cfg[1] = nullptr;
        tgen_running = 0;
        return -10;
    }
    // Step 9 is written without being remembered, so the second call can put back values[1]. A row
    // holding 70 there and 1 at step 9 gets 1, then 70.
    alsa_ctl_set_gain_no_save(gain, 9);
    alsa_ctl_set_gain(gain, 1);
    return 0;
}

int alsa_tgen_stop()
{
    if (tgen_running.load() != 1)
        return 0;
    // The flag changes before the join; otherwise the writer would never end and the join would
    // wait forever.
    tgen_running = 0;
    if (alsa_pcm_write_handle.joinable())
        alsa_pcm_write_handle.join();
    int r = alsa_ctl_set_off(current_cfg[0]);
    if (r == 0)
        r = alsa_ctl_set_off(current_cfg[1]);
    current_cfg[0] = current_cfg[1] = nullptr;
    return r == 0 ? 0 : -10;
}

int alsa_auan_init(alsa_pcm_cfg*) { return 0; }

int alsa_auan_start(alsa_pcm_cfg* rec, alsa_ctl_row* on, alsa_ctl_row* gain)
{
    // As for the tone: a second start while the reader runs changes nothing
    // (a new set-up would wait for a reader that never ends).
    if (alsa_state.load() == ST_CAPTURE)
        return 0;
    bool ok = alsa_ctl_set_on(on) >= 0 && alsa_ctl_set(gain, 1) >= 0;
    if (ok) {
        current_cfg[2] = on;
        current_cfg[3] = gain;
        // Set after the list passes, because the first of them may open the control handle, which
        // sets the state to ST_READY.
        alsa_state = ST_CAPTURE;
        ok = rec != nullptr && __alsa_auan_setup(rec) >= 0;
    }
    if (!ok) {
        alsa_state = ST_FAILED;
        return -10;
    }
    alsa_ctl_set_gain_no_save(gain, 9);
    alsa_ctl_set_gain(gain, 1);
    return 0;
}

// Without a running capture this fails, whereas the tone's stop reports success.
int alsa_auan_stop()
{
    if (alsa_state.load() != ST_CAPTURE)
        return -10;
    alsa_state = ST_STOPPING;
    if (alsa_pcm_read_handle.joinable())
        alsa_pcm_read_handle.join();
    // Selector 0 writes the default values, not the off values, and saves nothing, so the
    // remembered settings survive the capture.
    int r = alsa_ctl_set_nosave(current_cfg[2], 0);
    if (r >= 0)
        r = alsa_ctl_set_nosave(current_cfg[3], 0);
    current_cfg[2] = current_cfg[3] = nullptr;
    if (r < 0) {
        alsa_state = ST_FAILED;
        return r;
    }
    alsa_state = ST_READY;
    return 0;
}

int alsa_set_route(alsa_ctl_row* list) { return alsa_ctl_set_on(list) < 0 ? -10 : 0; }

int alsa_pcm_start(alsa_pcm_cfg* rec)
{
    // A second loopback start keeps the stream it started: a new open
    // would lose that handle, and the reset could not stop it.
    if (rec != nullptr && rec->handle != nullptr)
        return 0;
    if (rec == nullptr || pcm_open_setup(rec) < 0)
        return -10;
    // On failure the PCM is closed and the handle cleared, so the next start opens it again
    // instead of taking it for running.
    if (snd_pcm_start(rec->handle) < 0) {
        snd_pcm_close(rec->handle);
        rec->handle = nullptr;
        return -10;
    }
    return 0;
}

// A record without an open stream is already stopped and gives 0; only a missing record is an
// error.
int alsa_pcm_stop(alsa_pcm_cfg* rec)
{
    if (rec == nullptr)
        return -10;
    if (rec->handle == nullptr)
        return 0;
    pcm_close(rec);
    return 0;
}

int get_alsa_state() { return alsa_state.load(); }
alsa_ctl_row* get_tgen_cfg() { return current_cfg[0]; }
alsa_ctl_row* get_tgen_gain_cfg() { return current_cfg[1]; }
alsa_ctl_row* get_auan_cfg() { return current_cfg[2]; }
alsa_ctl_row* get_auan_gain_cfg() { return current_cfg[3]; }

// Maps alsa-lib format numbers to the bytes a sample takes in memory, so 24-bit samples held in
// 32-bit words count as 4. Unlisted numbers give 1, never 0, which keeps the result usable as a
// divisor.
int get_format_bytes(uint32_t format)
{
    if (format <= 1)
        return 1;
    if (format <= 5)
        return 2;
    if (format <= 13)
        return 4;
    return 1;
}

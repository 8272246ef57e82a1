// Temporary images: the slot tables of 16-bit planes that image nodes receive, the history
// planes of an instance, and the long image. All host memory, through the host's handles (the
// utility callbacks of the current record's in-data).
#include "genotype/render_images.h"

#include <cstdlib>
#include <cstring>

#include "convert/convert_state.h"
#include "genotype/defuns.h"
#include "genotype/eval_state.h"
#include "runtime/engine_steps.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "platform/printable.h"

render_state_rec render_state;

// Assigning a value-initialised record zeroes every handle, plane and owner but restores the
// member initialisers, so first_render_pending reads 1 and store_plane_count reads 4 again.
void reset_render_state() { render_state = render_state_rec{}; }

namespace {

// Prefers the utility callbacks of the current record's in-data and falls back to
// render_state.utils when there is no current record, in-data or callback table; the result may
// still be null, and each caller here checks for that.
const utility_callbacks *host_utils()
{
    const Globals *gl = current_globals();
    if (gl && gl->in_data && gl->in_data->utils)
        return gl->in_data->utils;
    return render_state.utils;
}

// Unlocks before disposing, since handles stay locked from creation on; each callback is optional,
// and a null handle or missing callback table makes this a no-op.
void dispose_handle(host_handle h)
{
    const utility_callbacks *u = host_utils();
    if (!u || !h)
        return;
    if (u->unlock_handle)
        u->unlock_handle(h);
    if (u->dispose_handle)
        u->dispose_handle(h);
}

// Unlike dispose_handle, a null handle here is a usage error that is reported and raises an abort;
// after disposal the caller's handle is cleared so the slot reads as free.
void dispose_checked(host_handle *h)
{
    if (!*h) {
        report_message(MSG_ERROR, "Attempt to free null temp image handle");
        raise_abort(ABORT_USAGE);
    }
    dispose_handle(*h);
    *h = nullptr;
}

// Returns null rather than failing when there are no callbacks, no handle or no lock callback;
// slot_plane turns that null into an abort.
void *lock(host_handle h)
{
    const utility_callbacks *u = host_utils();
    if (!u || !h || !u->lock_handle)
        return nullptr;
    return u->lock_handle(h);
}

// Only slots that hold a plane are visited, so a handle whose plane was never set stays in the
// table; a plane without a handle is warned about and dropped.
void free_table(temp_image_table &t, int slots)
{
    for (int i = 0; i < slots; i++) {
        if (!t.planes[i])
            continue;
        if (t.handles[i]) {
            dispose_handle(t.handles[i]);
            t.handles[i] = nullptr;
        } else {
            report_message(MSG_WARNING, "free_all_temp_images: image %d is !0, but handle is 0.", i);
        }
        t.planes[i] = nullptr;
    }
}

// History nodes keep images across renders, so they take the current temp set's planes instead of
// table slots.
bool is_history_node(const node &n)
{
    return n.kind == NODE_FUNCTION && n.fun_info && (n.fun_info->fun_flags & FUN_KEPT_IMAGES);
}

temp_image_table &table_of(const node &n) { return n.shared_image ? render_state.shared : render_state.images; }

// Slot s lives in its own handle of short_image_size + 128·s bytes, and its plane starts 128·s
// bytes in, so every slot keeps short_image_size usable bytes at staggered addresses; slot 3, for
// example, gets a handle 384 bytes larger and a plane at offset 384. With make false, an unfilled
// slot returns null instead of being created.
int16_t *slot_plane(const node &n, int j, bool make)
{
    const int s = n.image_index + j;
    const int limit = n.shared_image ? SHARED_IMAGE_SLOTS : TEMP_IMAGE_SLOTS;
    if (s < 0 || s >= limit) {
        report_message(MSG_ERROR, "get_temp_image_array_i: slot %d of %s is beyond the tables.", s,
                       printable(n.node_name).c_str());
        raise_abort(ABORT_USAGE);
    }
    temp_image_table &t = table_of(n);
    if (!t.planes[s] && make) {
        host_handle h = new_temp_image_handle((int64_t)render_env.short_image_size +
                                              (int64_t)TEMP_SLOT_STAGGER * s);
        t.handles[s] = h;
        uint8_t *base = static_cast<uint8_t *>(lock(h));
        t.planes[s] = base ? reinterpret_cast<int16_t *>(base + TEMP_SLOT_STAGGER * s) : nullptr;
    }
    // Reached when the new handle could not be locked, so a null plane is never handed to a node
    // when make is set.
    if (!t.planes[s] && make) {
        report_message(MSG_ERROR, "get_temp_image_array_i: buffer was NULL.");
        raise_abort(ABORT_USAGE);
    }
    return t.planes[s];
}

// The set is sized to the larger of the destination and temporary rasters on each axis and holds
// at least three planes of 16-bit samples; for 1920x1080 and a one-element node that is three
// planes of 4,147,200 bytes. A size change marks the history invalid even when the old allocation
// still fits.
void give_history_planes(node &n, Globals *gl)
{
    temp_set *set = gl->current_temp_set;
    if (!set)
        return;
    const raster_description &d = conv.dest_raster_info;
    const int W = d.width > render_env.temp_width ? d.width : render_env.temp_width;
    const int H = d.height > render_env.temp_height ? d.height : render_env.temp_height;
    const int P = n.elnum > 3 ? n.elnum : 3;
    if (W != set->last_width || H != set->last_height) {
        set->valid = 0;
        set->last_width = (int16_t)W;
        set->last_height = (int16_t)H;
    }
    // Reallocates only when the held area is too small or the plane count differs, so a smaller
    // raster reuses the larger planes; count grows with each plane made, so an abort part-way
    // still lists exactly the planes to free.
    if ((int64_t)set->alloc_width * set->alloc_height < (int64_t)W * H || set->count != P) {
        for (int p = 0; p < set->count && p < TEMP_SET_PLANES; p++) {
            if (!set->planes[p])
                continue;
            dispose_checked(&set->handles[p]);
            set->planes[p] = nullptr;
        }
        set->alloc_width = (int16_t)W;
        set->alloc_height = (int16_t)H;
        set->count = 0;
        for (int p = 0; p < P; p++) {
            set->handles[p] = new_temp_image_handle(2 * (int64_t)W * H);
            set->planes[p] = static_cast<int16_t *>(lock(set->handles[p]));
            set->count = (int8_t)(p + 1);
        }
        set->valid = 0;
    }
    // The node sees at most MAX_NODE_IMAGE_COUNT of the set's planes.
    for (int p = 0; p < P && p < MAX_NODE_IMAGE_COUNT; p++)
        n.node_images[p] = set->planes[p];
}

}  // namespace

// Clearing both owners makes the next get_temp_image_array_i reassign every node, because a node
// keeps its planes only while its genotype is the recorded owner.
void free_all_temp_images()
{
    free_table(render_state.images, TEMP_IMAGE_SLOTS);
    render_env.temp_tables_changed = 1;
    render_state.shared_images_owner = nullptr;
    free_table(render_state.shared, SHARED_IMAGE_SLOTS);
    render_env.temp_tables_changed = 1;
    if (Globals *gl = current_globals())
        gl->temp_image_owner = nullptr;
}

// With no long image this returns at once, so a second call does nothing.
void free_float_temp_buffer()
{
    if (!render_state.long_image)
        return;
    dispose_checked(&render_state.long_handle);
    render_state.long_image = nullptr;
    render_state.long_width = render_state.long_height = 0;
    render_state.long_owned = 0;
}

// Frees the mipmap buffer of the evaluation state and returns that record to its initial values.
void reset_temp_image_tables()
{
    mipmap_state &m = eval_state.mip;
    std::free(m.buffer);
    m = mipmap_state{};
}

// A non-positive size, a missing callback or a refused allocation all report out of memory and
// abort; the new handle is locked at once and stays locked, and callers fetch its address with a
// further lock().
host_handle new_temp_image_handle(int64_t size)
{
    const utility_callbacks *u = host_utils();
    host_handle h = nullptr;
    if (u && u->new_handle && size > 0)
        h = u->new_handle((uint64_t)size);
    if (!h) {
        report_message(MSG_ERROR, "Out of memory allocating temp image handle of %lld bytes", (long long)size);
        raise_abort(ABORT_USAGE);
    }
    lock(h);
    return h;
}

// Reuses the long image only on an exact width and height match; any other size drops an owned
// buffer and allocates width·4·height bytes, e.g. 1920x1080 gives 8,294,400 bytes. Negative sizes
// clamp to zero, which new_temp_image_handle rejects with an abort.
int32_t *get_float_temp_buffer(int width, int height)
{
    if (render_state.long_image && width == render_state.long_width &&
        height == render_state.long_height)
        return render_state.long_image;
    if (render_state.long_owned)
        dispose_checked(&render_state.long_handle);
    render_state.long_image = nullptr;
    const int64_t bytes = (int64_t)(width > 0 ? width : 0) * 4 * (int64_t)(height > 0 ? height : 0);
    render_state.long_handle = new_temp_image_handle(bytes);
    render_state.long_width = width;
    render_state.long_height = height;
    render_state.long_owned = 1;
    render_state.long_image = static_cast<int32_t *>(lock(render_state.long_handle));
    return render_state.long_image;
}

// Walks every node with images: history nodes get their instance's planes, the others their table
// slots. A node keeps its planes only when no reassignment was asked, its genotype already owns
// the tables, a shared-image node's record owns the shared table, and each plane it holds still
// equals its slot's plane.
void get_temp_image_array_i(genotype *g, int reassign, int drop_caches)
{
    Globals *gl = current_globals();
    if (!g || !gl || !g->nodes)
        return;
    // Effect selection outside a render (parameter set-up of any plug-in, also after another one
    // set up a frame) can come before any render sized the temporary raster: there is nothing
    // to make planes of yet, and the first render hands them out.
    if (render_env.short_image_size <= 0)
        return;
    for (int i = 0; i < g->node_count; i++) {
        node &n = g->nodes[i];
        if (n.image_count <= 0)
            continue;
        if (is_history_node(n)) {
            give_history_planes(n, gl);
            continue;
        }
        bool keep = !reassign && g == gl->temp_image_owner &&
                    (!n.shared_image || gl == render_state.shared_images_owner);
        if (keep) {
            // The check calls slot_plane with make set, so a slot freed since the last render is
            // recreated here and the mismatch forces reassignment.
            for (int j = 0; j < n.image_count && keep; j++)
                if (n.node_images[j] != slot_plane(n, j, true))
                    keep = false;
        }
        if (keep) {
            // Kept input-layer variables still lose their cache because their source pixels come
            // new each render; other kept nodes keep theirs unless drop_caches is set.
            if (drop_caches || (n.kind == NODE_VARIABLE && n.var_index >= VAR_INPUT1))
                n.node_flags &= (uint8_t)~NODE_CACHE_VALID;
            continue;
        }
        // Reassigned nodes always have their cache marked invalid, so their next evaluation fills
        // the planes they now hold.
        for (int j = 0; j < n.image_count; j++)
            n.node_images[j] = slot_plane(n, j, true);
        n.node_flags &= (uint8_t)~NODE_CACHE_VALID;
    }
    gl->temp_image_owner = g;
    // The long image is sized to the temporary raster only when the record's node flags say some
    // node uses it.
    if (gl->node_flags & NODE_FLAGS_USES_LONG_IMAGE)
        get_float_temp_buffer(render_env.temp_width, render_env.temp_height);
    // Handles stay locked for their whole life, so the addresses above are current; the history
    // planes likewise.
    render_env.temp_tables_changed = 0;
}

// ---- the steps of the engine's teardown and reset ----

namespace {

// The temporary images; the render size they were made for goes with them.
void free_temp_images_at_teardown()
{
    // The size fields are zeroed with the images so that get_temp_image_array_i hands out nothing
    // until a render sizes the raster again.
    free_all_temp_images();
    render_env.temp_width = render_env.temp_height = 0;
    render_env.short_image_size = 0;
    render_env.render_info_ptr = nullptr;
}

// Registers the teardown steps that free the temporary images, the long image and the mipmap
// tables, and the reset step that restores render_state.
const engine_step_registration steps[] = {
    {PHASE_TEARDOWN, TEARDOWN_TEMP_IMAGES, free_temp_images_at_teardown, "temporary images"},
    {PHASE_TEARDOWN, TEARDOWN_FLOAT_SCRATCH, free_float_temp_buffer, "float scratch buffer"},
    {PHASE_TEARDOWN, TEARDOWN_TEMP_IMAGE_TABLES, reset_temp_image_tables, "temporary-image tables"},
    {PHASE_RESET, RESET_GENOTYPE, reset_render_state, "render state"},
};

}  // namespace

/*
 * Implements a read-only GMime stream over a list of byte pieces that lie apart in memory, and
 * hands a part's content back as a view into them. ViewStream gathers the pieces, their total size
 * and the stop into one CViewData; a substream shares that block and differs only in its bounds
 * and position. Positions and bounds count from the first byte of the first piece, in substreams
 * too, so EncodedContentOf can map a part's bounds straight back to a piece.
 */
#include "reading/viewstream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The bytes a stream and its substreams read, and the stop they end at.
struct CViewData {
    std::vector<CHeldBytes> pieces;
    // The sum of the pieces' sizes: where a stream without an end bound of its own ends.
    gint64 size = 0;
    CReadingStop stop;
};

} // namespace

struct PellomarViewStream {
    // Has to stay the first member: GObject and the casts here take a pointer to the instance for
    // a pointer to its parent.
    GMimeStream parent;
    // A pointer to the shared_ptr, because GObject allocates the instance as plain memory and runs
    // no C++ constructor or destructor. ViewInstanceInit makes it and ViewFinalize deletes it.
    std::shared_ptr<const CViewData> *data;
};

struct PellomarViewStreamClass {
    GMimeStreamClass parentClass;
};

namespace {

GObjectClass *gParentClass = nullptr;

GType ViewStreamType();

PellomarViewStream *ViewOf(GMimeStream *stream)
{
    return reinterpret_cast<PellomarViewStream *>(stream);
}

const CViewData &DataOf(GMimeStream *stream)
{
    return **ViewOf(stream)->data;
}

gint64 EndOf(GMimeStream *stream)
{
    // GMime writes "no end bound" as -1.
    return stream->bound_end != -1 ? stream->bound_end : DataOf(stream).size;
}

// Walks the pieces with pieceStart as the running offset and copies from those that overlap the
// wanted range. With pieces of 10 and 20 bytes, position 8 and len 5, it takes 2 bytes from the
// first piece and 3 from the second, and leaves the position at 13.
ssize_t ViewRead(GMimeStream *stream, char *buf, size_t len)
{
    const CViewData &data = DataOf(stream);
    if (data.stop.Superseded())
        return 0;
    const gint64 end = EndOf(stream);
    gint64 at = stream->position;
    // Exactly at the end is no error: wanted is then 0, and so is the result.
    if (at > end) {
        errno = EINVAL;
        return -1;
    }
    const gint64 wanted = std::min<gint64>(end - at, static_cast<gint64>(len));
    gint64 made = 0;
    gint64 pieceStart = 0;
    for (const CHeldBytes &piece : data.pieces) {
        if (made == wanted)
            break;
        const gint64 pieceEnd = pieceStart + piece.size;
        if (at < pieceEnd) {
            const gint64 take = std::min(wanted - made, pieceEnd - at);
            std::memcpy(buf + made, piece.holder.constData() + piece.start + (at - pieceStart),
                        static_cast<std::size_t>(take));
            made += take;
            at += take;
        }
        pieceStart = pieceEnd;
    }
    stream->position = at;
    return static_cast<ssize_t>(made);
}

ssize_t ViewWrite(GMimeStream *, const char *, size_t)
{
    errno = EBADF;
    return -1;
}

int ViewFlush(GMimeStream *)
{
    return 0;
}

int ViewClose(GMimeStream *)
{
    return 0;
}

gboolean ViewEos(GMimeStream *stream)
{
    return stream->position >= EndOf(stream) || DataOf(stream).stop.Superseded();
}

int ViewReset(GMimeStream *stream)
{
    stream->position = stream->bound_start;
    return 0;
}

gint64 ViewSeek(GMimeStream *stream, gint64 offset, GMimeSeekWhence whence)
{
    const gint64 end = EndOf(stream);
    gint64 real = stream->position;
    switch (whence) {
    case GMIME_STREAM_SEEK_SET:
        real = offset;
        break;
    case GMIME_STREAM_SEEK_END:
        real = offset + end;
        break;
    case GMIME_STREAM_SEEK_CUR:
        real = stream->position + offset;
        break;
    }
    // The end itself is a valid position, and a refused seek leaves the position as it was.
    if (real < stream->bound_start || real > end) {
        errno = EINVAL;
        return -1;
    }
    stream->position = real;
    return real;
}

gint64 ViewTell(GMimeStream *stream)
{
    return stream->position;
}

gint64 ViewLength(GMimeStream *stream)
{
    return EndOf(stream) - stream->bound_start;
}

// start and end are positions in the whole data, not relative to the parent stream's own start.
GMimeStream *ViewSubstream(GMimeStream *stream, gint64 start, gint64 end)
{
    auto *sub = static_cast<PellomarViewStream *>(g_object_new(ViewStreamType(), nullptr));
    *sub->data = *ViewOf(stream)->data;
    g_mime_stream_construct(&sub->parent, start, end);
    return &sub->parent;
}

void ViewFinalize(GObject *object)
{
    delete reinterpret_cast<PellomarViewStream *>(object)->data;
    // Chains up so that the parent classes release what they hold in the object.
    gParentClass->finalize(object);
}

void ViewClassInit(gpointer klass, gpointer)
{
    gParentClass = static_cast<GObjectClass *>(g_type_class_peek_parent(klass));
    static_cast<GObjectClass *>(klass)->finalize = ViewFinalize;
    auto *stream = static_cast<GMimeStreamClass *>(klass);
    stream->read = ViewRead;
    stream->write = ViewWrite;
    stream->flush = ViewFlush;
    stream->close = ViewClose;
    stream->eos = ViewEos;
    stream->reset = ViewReset;
    stream->seek = ViewSeek;
    stream->tell = ViewTell;
    stream->length = ViewLength;
    stream->substream = ViewSubstream;
}

void ViewInstanceInit(GTypeInstance *instance, gpointer)
{
    reinterpret_cast<PellomarViewStream *>(instance)->data = new std::shared_ptr<const CViewData>();
}

// The stream's GObject type, registered on first use.
GType ViewStreamType()
{
    // A function-local static, since a type name can be registered only once in a process.
    static const GType type = g_type_register_static_simple(
        g_mime_stream_get_type(), "PellomarViewStream", sizeof(PellomarViewStreamClass), ViewClassInit,
        sizeof(PellomarViewStream), ViewInstanceInit, GTypeFlags{});
    return type;
}

bool IsViewStream(GMimeStream *stream)
{
    return g_type_check_instance_is_a(reinterpret_cast<GTypeInstance *>(stream), ViewStreamType());
}

} // namespace

CGObjectPtr<GMimeStream> ViewStream(std::initializer_list<CHeldBytes> pieces, const CReadingStop &stop)
{
    (void)ParserOptions();
    auto data = std::make_shared<CViewData>();
    data->pieces.assign(pieces.begin(), pieces.end());
    for (const CHeldBytes &piece : data->pieces)
        data->size += piece.size;
    data->stop = stop;
    auto *stream = static_cast<PellomarViewStream *>(g_object_new(ViewStreamType(), nullptr));
    *stream->data = std::move(data);
    // From the first byte, with no end bound: EndOf then falls back on the data's size.
    g_mime_stream_construct(&stream->parent, 0, -1);
    return CGObjectPtr<GMimeStream>(&stream->parent);
}

CEncodedContent EncodedContentOf(GMimePart *part, QByteArray &held)
{
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    GMimeStream *stream = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
    if (!stream)
        return {};
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    if (IsViewStream(stream)) {
        const gint64 start = stream->bound_start;
        const gint64 end = EndOf(stream);
        gint64 pieceStart = 0;
        for (const CHeldBytes &piece : DataOf(stream).pieces) {
            const gint64 pieceEnd = pieceStart + piece.size;
            // Only a range that lies within one piece can be a view. With pieces covering 0-100
            // and 100-300, a part at 120-180 is 60 bytes from offset 20 of the second piece; one
            // at 90-110 spans both and is copied below.
            if (start >= pieceStart && end <= pieceEnd && start <= end) {
                return {QByteArrayView(piece.holder).sliced(piece.start + (start - pieceStart), end - start), encoding};
            }
            pieceStart = pieceEnd;
        }
    }
    // Bytes that are not one view: copied as they travel.
    const CGObjectPtr<GMimeStream> copy(g_mime_stream_mem_new());
    // Rewound before, as earlier reads may have left the position anywhere, and after, so that the
    // next reader starts at the beginning.
    g_mime_stream_reset(stream);
    g_mime_stream_write_to_stream(stream, copy.get());
    g_mime_stream_reset(stream);
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(copy.get()));
    // A deep copy, since the byte array goes with the memory stream on return. The view returned
    // points into held, so it lasts while the caller keeps held unchanged.
    held = QByteArray(reinterpret_cast<const char *>(bytes->data), static_cast<qsizetype>(bytes->len));
    return {QByteArrayView(held), encoding};
}

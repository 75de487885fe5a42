#include "reading/flowedtext.h"

using namespace Qt::StringLiterals;

QString FlowedToText(QStringView text, CFlowedDelSp delsp, const CReadingStop &stop)
{
    QString out;
    out.reserve(text.size());
    // Whether the last line written was flowed, so that the next line of the
    // same depth goes on with it; and that depth.
    bool open = false;
    qsizetype openDepth = 0;
    qsizetype from = 0;
    for (qsizetype lines = 1; from < text.size(); ++lines) {
        if (lines % CReadingStop::kSlice == 0 && stop.Due(out.size()))
            return out;
        const qsizetype lineFeed = text.indexOf(u'\n', from);
        const bool ended = lineFeed >= 0;
        const qsizetype next = ended ? lineFeed + 1 : text.size();
        QStringView line = text.sliced(from, (ended ? lineFeed : text.size()) - from);
        from = next;
        if (line.endsWith(u'\r'))
            line.chop(1);

        qsizetype depth = 0;
        while (depth < line.size() && line[depth] == u'>')
            ++depth;
        QStringView content = line.sliced(depth);
        if (content.startsWith(u' '))
            content = content.sliced(1);
        const bool signature = content == u"-- ";
        const bool flowed = !signature && content.endsWith(u' ');
        if (flowed && delsp == CFlowedDelSp::Yes)
            content.chop(1);

        if (open && (depth != openDepth || signature)) {
            // A flowed line before a change of depth, or before the
            // signature separator, ends its paragraph.
            out += u"\r\n"_s;
            open = false;
        }
        if (!open && depth > 0) {
            out += QString(depth, u'>');
            if (!content.isEmpty())
                out += u' ';
        }
        out += content;
        open = flowed;
        openDepth = depth;
        if (!open && ended)
            out += u"\r\n"_s;
    }
    if (open && text.endsWith(u'\n'))
        out += u"\r\n"_s;
    return out;
}

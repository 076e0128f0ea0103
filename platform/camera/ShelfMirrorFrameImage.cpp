#include "platform/camera/ShelfMirrorFrameImage.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <algorithm>
#include <optional>
#include <vector>

namespace brevold {

namespace {

// A YUV to RGB conversion as tables: each component's share of each colour, in fixed point
// (×256), and the clamping of the sums to a byte.
class YuvTables {
public:
    explicit YuvTables(const QVideoFrameFormat& format) {
        const bool full = format.colorRange() == QVideoFrameFormat::ColorRange_Full;
        const bool bt709 = format.colorSpace() == QVideoFrameFormat::ColorSpace_BT709;
        // Luma scale, luma of black, then V in red, U and V in green, U in blue.
        struct Factors {
            int y, black, rV, gU, gV, bU;
        };
        const Factors f = full ? (bt709 ? Factors{256, 0, 403, -48, -120, 475} : Factors{256, 0, 359, -88, -183, 454})
                               : (bt709 ? Factors{298, 16, 459, -55, -136, 541} : Factors{298, 16, 409, -100, -208, 516});
        for (int i = 0; i < 256; ++i) {
            m_y[i] = (i - f.black) * f.y + 128;
            m_rV[i] = f.rV * (i - 128);
            m_gU[i] = f.gU * (i - 128);
            m_gV[i] = f.gV * (i - 128);
            m_bU[i] = f.bU * (i - 128);
        }
        for (int i = 0; i < kClampSize; ++i)
            m_clamp[i] = static_cast<uchar>(std::clamp(i - kClampOffset, 0, 255));
    }

    QRgb rgb(int y, int u, int v) const {
        const int c = m_y[y];
        return 0xff000000u | static_cast<QRgb>(clamp(c + m_rV[v]) << 16) | static_cast<QRgb>(clamp(c + m_gU[u] + m_gV[v]) << 8)
               | clamp(c + m_bU[u]);
    }

private:
    // Sums span about -300 to 560 once shifted; the table covers more than that.
    static constexpr int kClampOffset = 512;
    static constexpr int kClampSize = 1536;

    uchar clamp(int sum) const { return m_clamp[(sum >> 8) + kClampOffset]; }

    int m_y[256], m_rV[256], m_gU[256], m_gV[256], m_bU[256];
    uchar m_clamp[kClampSize];
};

// Where a YUV frame keeps its samples: luma at `luma + y × lumaStride + x × lumaStep`, chroma
// at `u`/`v + cy × chromaStride + cx × chromaStep` for chroma sample (cx, cy) = (x / subX, y / subY).
struct YuvLayout {
    const uchar* luma;
    int lumaStride, lumaStep;
    const uchar* u;
    const uchar* v;
    int chromaStride, chromaStep;
    int subX, subY;
};

std::optional<YuvLayout> layoutOf(const QVideoFrame& frame) {
    const uchar* p0 = frame.bits(0);
    const int s0 = frame.bytesPerLine(0);
    switch (frame.pixelFormat()) {
    case QVideoFrameFormat::Format_YUYV:
        return YuvLayout{p0, s0, 2, p0 + 1, p0 + 3, s0, 4, 2, 1};
    case QVideoFrameFormat::Format_UYVY:
        return YuvLayout{p0 + 1, s0, 2, p0, p0 + 2, s0, 4, 2, 1};
    case QVideoFrameFormat::Format_NV12:
        return YuvLayout{p0, s0, 1, frame.bits(1), frame.bits(1) + 1, frame.bytesPerLine(1), 2, 2, 2};
    case QVideoFrameFormat::Format_NV21:
        return YuvLayout{p0, s0, 1, frame.bits(1) + 1, frame.bits(1), frame.bytesPerLine(1), 2, 2, 2};
    case QVideoFrameFormat::Format_YUV420P:
        return YuvLayout{p0, s0, 1, frame.bits(1), frame.bits(2), frame.bytesPerLine(1), 1, 2, 2};
    case QVideoFrameFormat::Format_YV12:
        return YuvLayout{p0, s0, 1, frame.bits(2), frame.bits(1), frame.bytesPerLine(1), 1, 2, 2};
    default:
        return std::nullopt;
    }
}

// For each output position along one axis: the two source samples around it and the weight
// (of 256) of the second.
struct Taps {
    std::vector<int> first, second, weight, nearest;
};

// `count` outputs over the source span [start, start + length) of a source `size` long;
// `mirrored` runs the outputs from the span's far end.
Taps tapsFor(int count, double start, double length, int size, bool mirrored) {
    Taps taps;
    taps.first.resize(count);
    taps.second.resize(count);
    taps.weight.resize(count);
    taps.nearest.resize(count);
    const double step = length / count;
    for (int i = 0; i < count; ++i) {
        const int index = mirrored ? count - 1 - i : i;
        const double centre = start + (index + 0.5) * step;
        const double at = std::clamp(centre - 0.5, 0.0, size - 1.0);
        const int first = static_cast<int>(at);
        taps.first[i] = first;
        taps.second[i] = std::min(first + 1, size - 1);
        taps.weight[i] = static_cast<int>((at - first) * 256 + 0.5);
        taps.nearest[i] = std::clamp(static_cast<int>(centre), 0, size - 1);
    }
    return taps;
}

QImage sampleYuv(const YuvLayout& l, const YuvTables& tables, const QRectF& crop, QSize size, QSize target) {
    const Taps xs = tapsFor(target.width(), crop.x(), crop.width(), size.width(), true);
    const Taps ys = tapsFor(target.height(), crop.y(), crop.height(), size.height(), false);
    // Each column's byte offsets and weight, together for the inner loop.
    struct Column {
        int first, second, weight, chroma;
    };
    std::vector<Column> columns(static_cast<size_t>(target.width()));
    for (int i = 0; i < target.width(); ++i)
        columns[static_cast<size_t>(i)] = {xs.first[i] * l.lumaStep, xs.second[i] * l.lumaStep, xs.weight[i],
                                           (xs.nearest[i] / l.subX) * l.chromaStep};
    QImage image(target, QImage::Format_RGB32);
    for (int row = 0; row < target.height(); ++row) {
        const uchar* top = l.luma + ys.first[row] * l.lumaStride;
        const uchar* bottom = l.luma + ys.second[row] * l.lumaStride;
        const int chromaRow = (ys.nearest[row] / l.subY) * l.chromaStride;
        const uchar* us = l.u + chromaRow;
        const uchar* vs = l.v + chromaRow;
        const int wy = ys.weight[row];
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (const Column& c : columns) {
            const int upper = top[c.first] * (256 - c.weight) + top[c.second] * c.weight;
            const int lower = bottom[c.first] * (256 - c.weight) + bottom[c.second] * c.weight;
            const int luma = (upper * (256 - wy) + lower * wy + 32768) >> 16;
            *out++ = tables.rgb(luma, us[c.chroma], vs[c.chroma]);
        }
    }
    return image;
}

} // namespace

QImage mirrorFrameImage(const QVideoFrame& source, QSize target) {
    QVideoFrame frame(source);
    if (!frame.isValid() || frame.width() <= 0 || frame.height() <= 0 || !frame.map(QVideoFrame::ReadOnly))
        return {};
    const QSize size = frame.size();
    if (target.isEmpty())
        target = size;
    // Aspect fill: the frame's centre part with the target's proportions.
    const double scale = std::max(static_cast<double>(target.width()) / size.width(),
                                  static_cast<double>(target.height()) / size.height());
    const QSizeF cut(target.width() / scale, target.height() / scale);
    const QRectF crop(QPointF((size.width() - cut.width()) / 2, (size.height() - cut.height()) / 2), cut);
    QImage image;
    if (const std::optional<YuvLayout> layout = layoutOf(frame)) {
        image = sampleYuv(*layout, YuvTables(frame.surfaceFormat()), crop, size, target);
    } else {
        QImage whole;
        const QImage::Format direct = QVideoFrameFormat::imageFormatFromPixelFormat(frame.pixelFormat());
        if (direct != QImage::Format_Invalid)
            whole = QImage(frame.bits(0), size.width(), size.height(), frame.bytesPerLine(0), direct).copy();
        frame.unmap();
        if (whole.isNull())
            whole = source.toImage();
        if (whole.isNull())
            return {};
        return whole.copy(crop.toAlignedRect())
            .scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .mirrored(true, false)
            .convertToFormat(QImage::Format_RGB32);
    }
    frame.unmap();
    return image;
}

} // namespace brevold

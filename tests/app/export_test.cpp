// File > "Export…" and "Save picture…" driven like a user: the file dialog and the size
// prompt are answered, and what was written is read back (the .npy values, the .vti's
// zlib blocks, the isosurface's vertices, the picture's pixels) against the signal and the
// view. Failures show their reason and leave no file behind.
#include "gui_fixture.h"

#include "app/export_actions.h"
#include "io/npy.h"
#include "model/errors.h"
#include "model/point_cloud.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace lumenfold::testing {
namespace {

class Export : public Gui {
protected:
    QTemporaryDir dir;

    QAction* file_action(const char* name) const {
        QMenu* file = frame()->menuBar()->findChild<QMenu*>(QStringLiteral("menu_File"));
        return file ? file->findChild<QAction*>(QString::fromLatin1(name)) : nullptr;
    }
    // FunctionW: a formula sampled on [-1, 1] per axis with n nodes, sent to the view.
    void generate(const QString& formula, const QString& n) {
        choose_processor(0);
        QPlainTextEdit* e = child<QPlainTextEdit>("expression");
        type(e, formula);
        press(button("parse"));
        for (const char* axis : {"x", "y", "z"}) {
            const QString a = QString::fromLatin1(axis);
            if (!edit((a + "_from").toLatin1())->isEnabled()) continue;
            type(edit((a + "_from").toLatin1()), "-1");
            type(edit((a + "_to").toLatin1()), "1");
            type(edit((a + "_size").toLatin1()), n);
        }
        press(button("generate"));
        press(panel()->view_button());
        QTest::qWait(30);
    }
    // Triggers `action` and answers its file dialog with `path` (and the filter
    // `filter` when given), then its size prompt with `size` when one comes. Returns the
    // text of the message box that followed, empty when none.
    QString run_dialogs(QAction* action, const QString& path, const QString& filter = {}, const QString& size = {}) {
        bool chose = false;
        int still_open = 0;
        QString message;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* d = qobject_cast<QFileDialog*>(modal); d && !chose) {
                chose = true;
                if (!filter.isEmpty()) d->selectNameFilter(filter);
                d->selectFile(path);
                QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
            } else if (d) {
                // The dialog refused the name (its own box was answered): give up on it.
                if (++still_open > 10) d->reject();
            } else if (auto* in = qobject_cast<QInputDialog*>(modal)) {
                if (!size.isEmpty()) in->setTextValue(size);
                QMetaObject::invokeMethod(in, "accept", Qt::QueuedConnection);
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                message = box->text();
                box->accept();
            }
        });
        answer.start(20);
        action->trigger();
        answer.stop();
        EXPECT_TRUE(chose) << "no file dialog opened";
        return message;
    }
    // The folder's files, sorted by their bytes, as one line.
    std::string files() const {
        QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        names.sort(Qt::CaseSensitive);
        return names.join(QLatin1Char(' ')).toStdString();
    }
};

// The appended arrays of a compressed .vti: name -> bytes, through zlib and VTK's block
// header (UInt64 count, block size, last block size, then each block's packed size).
std::map<std::string, std::string> vti_arrays(const QString& path, QString* head_out) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    const int appended = data.indexOf("<AppendedData");
    const QString head = QString::fromLatin1(data.left(appended));
    if (head_out) *head_out = head;
    const int start = data.indexOf('_', appended) + 1;
    std::map<std::string, std::string> out;
    QRegularExpression array("Name=\"([^\"]+)\" NumberOfComponents=\"\\d\" format=\"appended\" offset=\"(\\d+)\"");
    for (auto m = array.globalMatch(head); m.hasNext();) {
        auto hit = m.next();
        const char* p = data.constData() + start + hit.captured(2).toLongLong();
        std::uint64_t h[3];
        std::memcpy(h, p, 24);
        std::vector<std::uint64_t> sizes(h[0]);
        std::memcpy(sizes.data(), p + 24, 8 * h[0]);
        const char* q = p + 24 + 8 * h[0];
        std::string raw;
        for (std::uint64_t b = 0; b < h[0]; ++b) {
            std::string block(b + 1 == h[0] && h[2] ? h[2] : h[1], '\0');
            uLongf len = static_cast<uLongf>(block.size());
            EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(block.data()), &len, reinterpret_cast<const Bytef*>(q),
                                 static_cast<uLong>(sizes[b])),
                      Z_OK);
            EXPECT_EQ(len, block.size());
            raw += block;
            q += sizes[b];
        }
        out[hit.captured(1).toStdString()] = raw;
    }
    return out;
}

TEST_F(Export, TheSelectedSignalGoesOutAsNpyVtiAndItsIsosurface) {
    QAction* exporter = file_action("file_export");
    ASSERT_TRUE(exporter);
    EXPECT_FALSE(exporter->isEnabled()) << "nothing is selected";
    // The sphere of radius sqrt(0.5), off centre in z so that no two axes look alike.
    generate("x*x+y*y+(z-0.1)*(z-0.1)-0.5", "17");
    ASSERT_TRUE(exporter->isEnabled());
    auto* f = dynamic_cast<Ftn3D*>(frame()->signal_at(0));
    ASSERT_TRUE(f);

    // .npy chosen by its filter, the name typed without an extension.
    EXPECT_EQ(run_dialogs(exporter, dir.filePath("sphere"), "NumPy array (*.npy)"), "");
    NpyArray a = read_npy(dir.filePath("sphere.npy").toStdString());
    ASSERT_EQ(a.shape, (std::vector<std::int64_t>{17, 17, 17}));
    std::vector<float> v(a.bytes.size() / 4);
    std::memcpy(v.data(), a.bytes.data(), a.bytes.size());
    int differ = 0;
    for (int i = 0; i < 17; ++i)
        for (int j = 0; j < 17; ++j)
            for (int k = 0; k < 17; ++k) differ += v[(i * 17 + j) * 17 + k] != f->values.at(i, j, k);
    EXPECT_EQ(differ, 0);
    // Element [0][0][0] is the node (-1, -1, -1).
    EXPECT_FLOAT_EQ(v[0], 1.f + 1.f + 1.1f * 1.1f - 0.5f);

    // .vti: one compressed array named after the signal, x fastest, and the program.
    EXPECT_EQ(run_dialogs(exporter, dir.filePath("sphere.VTI")), "");
    QString head;
    auto arrays = vti_arrays(dir.filePath("sphere.VTI"), &head);
    EXPECT_TRUE(head.contains("compressor=\"vtkZLibDataCompressor\"")) << head.toStdString();
    EXPECT_TRUE(head.contains("WholeExtent=\"0 16 0 16 0 16\"")) << head.toStdString();
    EXPECT_TRUE(head.contains("Name=\"program\"")) << head.toStdString();
    ASSERT_EQ(arrays.size(), 1u);
    const std::string& raw = arrays.begin()->second;
    EXPECT_EQ(arrays.begin()->first, "x*x+y*y+(z-0.1)*(z-0.1)-0.5");
    ASSERT_EQ(raw.size(), 17u * 17 * 17 * 4);
    differ = 0;
    for (int k = 0; k < 17; ++k)
        for (int j = 0; j < 17; ++j)
            for (int i = 0; i < 17; ++i) {
                float x;
                std::memcpy(&x, raw.data() + 4 * ((k * 17 + j) * 17 + i), 4);
                differ += x != f->values.at(i, j, k);
            }
    EXPECT_EQ(differ, 0);

    // .ply: the zero isosurface, every vertex on the sphere (within a cell).
    EXPECT_EQ(run_dialogs(exporter, dir.filePath("surface.ply"), "Zero isosurface, PLY (*.ply)"), "");
    const PointCloud c = read_point_cloud(dir.filePath("surface.ply").toStdString());
    ASSERT_GT(c.count(), 100);
    int off = 0;
    for (int p = 0; p < c.count(); ++p) {
        const float* q = &c.coords[static_cast<std::size_t>(p) * 3];
        const double r = std::sqrt(q[0] * q[0] + q[1] * q[1] + (q[2] - 0.1) * (q[2] - 0.1));
        off += std::fabs(r - std::sqrt(0.5)) > 0.125;
    }
    EXPECT_EQ(off, 0);
    EXPECT_EQ(files(), "sphere.VTI sphere.npy surface.ply");
}

TEST_F(Export, FailuresShowTheReasonAndLeaveNothing) {
    QAction* exporter = file_action("file_export");
    ASSERT_TRUE(exporter);
    generate("sin(x*y)", "9");
    SignalData& f = *frame()->signal_at(0);
    // Through the dialog: a 2D function has no isosurface, and the box says what it can be.
    QString message = run_dialogs(exporter, dir.filePath("f.ply"));
    EXPECT_TRUE(message.contains("f.ply") && message.contains(".npy or .vti")) << message.toStdString();
    // A typed size that is no size.
    message = run_dialogs(file_action("file_save_picture"), dir.filePath("p.png"), {}, "0x64");
    EXPECT_TRUE(message.contains("0x64")) << message.toStdString();
    // The work behind the actions: the reason and the user's path in every message.
    struct Case {
        const char* name;
        bool picture;
        const char* expect;
    };
    for (const Case& c :
         {Case{"missing/f.npy", false, "missing/f.npy"}, Case{"f.png", false, "not as .png"},
          Case{"keep.vti", true, "pictures are written as .png"}, Case{"missing/p.png", true, "missing/p.png"}}) {
        try {
            if (c.picture) save_view_picture(*frame(), dir.filePath(c.name), 64, 64);
            else export_signal_file(f, dir.filePath(c.name));
            ADD_FAILURE() << c.name << " was written";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << c.name << ": " << e.what();
        }
    }
    EXPECT_EQ(files(), "");
}

TEST_F(Export, PointSetsGoOutAsTheyCameIn) {
    // The 2D panel's built-in set, as an (N, 2) .npy that the cloud reader takes back.
    choose_processor(1);
    press(button("load_points"));
    QTest::qWait(20);
    auto* pts = dynamic_cast<Pts2D*>(frame()->signal_at(frame()->current_selection()));
    ASSERT_TRUE(pts);
    EXPECT_EQ(export_filters(*pts), QStringList({"NumPy array (*.npy)"}));
    EXPECT_EQ(run_dialogs(file_action("file_export"), dir.filePath("set.npy")), "");
    const PointCloud c = read_point_cloud(dir.filePath("set.npy").toStdString());
    ASSERT_EQ(c.dims, 2);
    ASSERT_EQ(c.count(), pts->points.count);
    EXPECT_EQ(std::memcmp(c.coords.data(), pts->points.data, c.coords.size() * 4), 0);
}

TEST_F(Export, SavePictureDrawsTheViewAtItsSizeOrATypedOne) {
    generate("x*x+y*y+z*z-0.5", "21");
    QAction* picture_action = file_action("file_save_picture");
    ASSERT_TRUE(picture_action);
    // The window's size, as the prompt offers it: the same pixels as the view shows.
    EXPECT_EQ(run_dialogs(picture_action, dir.filePath("view.png")), "");
    QImage saved(dir.filePath("view.png"));
    ASSERT_FALSE(saved.isNull());
    const QImage shown = picture();
    ASSERT_EQ(saved.size(), view()->size());
    ASSERT_EQ(shown.size(), saved.size());
    const QImage s32 = saved.convertToFormat(QImage::Format_RGB32);
    int same = 0;
    for (int y = 0; y < s32.height(); ++y)
        for (int x = 0; x < s32.width(); ++x) same += (s32.pixel(x, y) & 0xffffff) == (shown.pixel(x, y) & 0xffffff);
    EXPECT_GT(same, s32.width() * s32.height() * 99 / 100);
    // A typed size: the sphere's surface fills the middle, the corners are background.
    EXPECT_EQ(run_dialogs(picture_action, dir.filePath("small.PNG"), {}, "320x200"), "");
    QImage small(dir.filePath("small.PNG"));
    ASSERT_EQ(small.size(), QSize(320, 200));
    const QRgb centre = small.pixel(160, 100);
    EXPECT_FALSE(white(centre)) << std::hex << centre;
    EXPECT_TRUE(white(small.pixel(2, 2)));
    // The view was not moved by the picture.
    EXPECT_EQ(picture(), shown);
}

}  // namespace
}  // namespace lumenfold::testing

// Thumbnail and import speed on a generated corpus, side by side with libvips'
// own vips_thumbnail and ImageMagick's convert, and the resident memory of one
// large import (before, at its peak, after). Prints figures; judges nothing.
//
//   thumbnail_bench [--corpus DIR] [--files N] [--imports N] [--repeat N] [--memory-only 1]

#include "library/import/detail.h"
#include "library/import/import.h"
#include "library/import/thumbnail.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace kivara::library;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// CPU time of the whole process, all threads, in ms.
double cpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "thumbnail_bench: %s: %s\n", what.c_str(), vips_error_buffer());
  std::exit(1);
}

struct Ref {
  VipsImage* p = nullptr;
  ~Ref() {
    if (p) g_object_unref(p);
  }
  VipsImage** out() { return &p; }
};

// Photo-like content: colour noise at several scales with amplitude falling with
// frequency (roughly 1/f, as in real pictures), plus sensor grain, so the
// codecs and the resampler work about as hard as on real photographs.
VipsImage* photo(int w, int h, int seed) {
  struct Octave {
    int scale;
    double sigma;
  };
  const Octave octaves[] = {{128, 55.0}, {32, 25.0}, {8, 10.0}, {1, 3.0}};
  Ref sum;
  if (vips_black(sum.out(), w, h, "bands", 3, nullptr)) die("black");
  int n = 0;
  for (const Octave& o : octaves) {
    Ref bands[3], joined, big, cropped, next;
    for (int b = 0; b < 3; ++b) {
      if (vips_gaussnoise(bands[b].out(), w / o.scale + 4, h / o.scale + 4, "mean", 0.0, "sigma", o.sigma, "seed",
                          seed * 64 + n++, nullptr)) {
        die("gaussnoise");
      }
    }
    VipsImage* in[3] = {bands[0].p, bands[1].p, bands[2].p};
    if (vips_bandjoin(in, joined.out(), 3, nullptr)) die("bandjoin");
    if (o.scale > 1) {
      if (vips_resize(joined.p, big.out(), double(o.scale), "kernel", VIPS_KERNEL_CUBIC, nullptr)) die("resize");
    } else if (vips_copy(joined.p, big.out(), nullptr)) {
      die("copy");
    }
    if (vips_crop(big.p, cropped.out(), 0, 0, w, h, nullptr)) die("crop");
    if (vips_add(sum.p, cropped.p, next.out(), nullptr)) die("add");
    std::swap(sum.p, next.p);
  }
  Ref lifted;
  if (vips_linear1(sum.p, lifted.out(), 1.0, 128.0, nullptr)) die("linear");
  VipsImage* out = nullptr;
  if (vips_cast_uchar(lifted.p, &out, nullptr)) die("cast");
  return out;
}

void makeCorpus(const QString& dir, int files) {
  QDir().mkpath(dir);
  std::printf("generating corpus in %s ...\n", qPrintable(dir));
  std::fflush(stdout);
  for (int i = 0; i < files; ++i) {
    const QString gif = dir + QStringLiteral("/anim%1.gif").arg(i);
    if (!QFile::exists(gif)) {
      // 8 frames of 480 × 270, the scene drifting a little each frame.
      Ref scene(photo(560, 300, i));
      std::vector<VipsImage*> frames;
      for (int f = 0; f < 8; ++f) {
        VipsImage* fr = nullptr;
        if (vips_crop(scene.p, &fr, f * 10, f * 3, 480, 270, nullptr)) die("crop");
        frames.push_back(fr);
      }
      Ref strip;
      if (vips_arrayjoin(frames.data(), strip.out(), int(frames.size()), "across", 1, nullptr)) die("arrayjoin");
      for (VipsImage* fr : frames) g_object_unref(fr);
      Ref paged;
      if (vips_copy(strip.p, paged.out(), nullptr)) die("copy");
      vips_image_set_int(paged.p, "page-height", 270);
      if (vips_gifsave(paged.p, QFile::encodeName(gif).constData(), nullptr)) die("gifsave");
    }
    const QString jpg = dir + QStringLiteral("/photo%1.jpg").arg(i);
    if (!QFile::exists(jpg)) {
      Ref img(photo(4000, 3000, 100 + i));
      if (vips_jpegsave(img.p, QFile::encodeName(jpg).constData(), "Q", 90, nullptr)) die("jpegsave");
    }
    const QString png = dir + QStringLiteral("/screen%1.png").arg(i);
    if (!QFile::exists(png)) {
      Ref img(photo(1920, 1080, 200 + i));
      if (vips_pngsave(img.p, QFile::encodeName(png).constData(), nullptr)) die("pngsave");
    }
  }
}

double timeOurs(const QString& in, const QString& out, bool shrinkOnLoad) {
  const auto t0 = Clock::now();
  detail::createThumbnail(in, out, detail::ThumbnailOptions{shrinkOnLoad});
  return msSince(t0);
}

double timeVipsThumbnail(const QString& in, const QString& out) {
  const auto t0 = Clock::now();
  Ref thumb;
  if (vips_thumbnail(QFile::encodeName(in).constData(), thumb.out(), 400, "height", 400, nullptr)) die("vips_thumbnail");
  if (vips_jpegsave(thumb.p, QFile::encodeName(out).constData(), "Q", 75, "strip", TRUE, nullptr)) die("jpegsave");
  return msSince(t0);
}

// Wall time of one `convert` process, start to exit.
double timeConvert(const QString& in, const QString& out) {
  const std::string src = QFile::encodeName(in).toStdString() + "[0]";
  const std::string dst = QFile::encodeName(out).toStdString();
  const char* argv[] = {"convert", src.c_str(), "-filter", "Lanczos", "-resize", "400x400",
                        "-quality", "75",       dst.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "convert", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return NAN;
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = msSince(t0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : NAN;
}

struct Timings {
  std::vector<double> ours, oursFull, vips, convert;
};

// The methods take turns on each file, so a busy neighbour on the machine slows
// them alike. Per file the fastest of `repeat` rounds (what the code costs when
// nothing else runs); per kind the median over files.
void timeKind(const QStringList& files, int repeat, const QString& out, Timings& t) {
  for (const QString& f : files) {
    timeOurs(f, out, true);  // warm the page cache
    std::vector<double> ours, full, vips, im;
    for (int r = 0; r < repeat; ++r) {
      ours.push_back(timeOurs(f, out, true));
      full.push_back(timeOurs(f, out, false));
      vips.push_back(timeVipsThumbnail(f, out));
      im.push_back(timeConvert(f, out));
    }
    auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    t.ours.push_back(fastest(ours));
    t.oursFull.push_back(fastest(full));
    t.vips.push_back(fastest(vips));
    t.convert.push_back(fastest(im));
  }
}

struct Diff {
  int maxAbs = 0;
  double psnr = INFINITY;
};

Diff compare(const QString& a, const QString& b) {
  Ref ia(vips_image_new_from_file(QFile::encodeName(a).constData(), nullptr));
  Ref ib(vips_image_new_from_file(QFile::encodeName(b).constData(), nullptr));
  if (!ia.p || !ib.p) die("compare");
  size_t na = 0, nb = 0;
  auto* pa = static_cast<std::uint8_t*>(vips_image_write_to_memory(ia.p, &na));
  auto* pb = static_cast<std::uint8_t*>(vips_image_write_to_memory(ib.p, &nb));
  Diff d;
  if (na == nb && na > 0) {
    double se = 0;
    for (size_t i = 0; i < na; ++i) {
      const int e = int(pa[i]) - int(pb[i]);
      d.maxAbs = std::max(d.maxAbs, std::abs(e));
      se += double(e) * e;
    }
    const double mse = se / double(na);
    d.psnr = mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
  } else {
    d.maxAbs = -1;
  }
  g_free(pa);
  g_free(pb);
  return d;
}


// Resident set size of this process in MB.
double rssMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The largest images an import still decodes (10000 × 10000 is exactly the
// limit): a PNG of that size, and a GIF whose logical screen is that size with
// a small first frame, which is placed on the full canvas before resampling.
void makeLargeImages(const QString& dir, QString& png, QString& gif) {
  png = dir + "/large-10000x10000.png";
  gif = dir + "/large-screen-10000x10000.gif";
  if (!QFile::exists(png)) {
    std::printf("generating %s ...\n", qPrintable(png));
    std::fflush(stdout);
    // Smooth ramps: quick to write, and decoding costs the same full-size buffers.
    Ref ramp, scaled, grey, turned, joined;
    if (vips_grey(ramp.out(), 10000, 10000, nullptr)) die("grey");
    if (vips_linear1(ramp.p, scaled.out(), 255.0, 0.0, nullptr)) die("linear");
    if (vips_cast_uchar(scaled.p, grey.out(), nullptr)) die("cast");
    if (vips_rot(grey.p, turned.out(), VIPS_ANGLE_D90, nullptr)) die("rot");
    VipsImage* bands[3] = {grey.p, turned.p, grey.p};
    if (vips_bandjoin(bands, joined.out(), 3, nullptr)) die("bandjoin");
    if (vips_pngsave(joined.p, QFile::encodeName(png).constData(), "compression", 1, nullptr)) die("pngsave");
  }
  if (!QFile::exists(gif)) {
    // GIF89a by hand: a 10000 × 10000 screen, one 400 × 300 frame of literal 9-bit LZW codes.
    QByteArray out("GIF89a");
    auto u16 = [&](int v) {
      out.append(char(v & 0xFF));
      out.append(char((v >> 8) & 0xFF));
    };
    u16(10000);
    u16(10000);
    out.append(char(0xF7));
    out.append(char(0));
    out.append(char(0));
    for (int i = 0; i < 256; ++i) out.append(QByteArray(3, char(i)));
    out.append(char(0x2C));
    u16(0);
    u16(0);
    u16(400);
    u16(300);
    out.append(char(0));
    QByteArray data;
    std::uint32_t acc = 0;
    int bits = 0;
    auto code = [&](int c) {
      acc |= std::uint32_t(c) << bits;
      for (bits += 9; bits >= 8; bits -= 8) {
        data.append(char(acc & 0xFF));
        acc >>= 8;
      }
    };
    for (int i = 0; i < 400 * 300; ++i) {
      if (i % 250 == 0) code(256);
      code((i % 400) * 255 / 399);
    }
    code(257);
    if (bits > 0) data.append(char(acc & 0xFF));
    out.append(char(8));
    for (qsizetype i = 0; i < data.size(); i += 255) {
      const QByteArray block = data.mid(i, 255);
      out.append(char(block.size()));
      out.append(block);
    }
    out.append(char(0));
    out.append(char(0x3B));
    QFile f(gif);
    if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size()) die("write " + gif.toStdString());
  }
}

// In a fresh process, as the app runs it: the allocator tuned, one small import
// done (libvips started, its threads made), then the large import on a worker
// thread while another thread samples the resident size. "held" is the figure
// right after the import while another import is still counted in flight (the
// allocator keeps the freed buffers); "after" is once the queue has drained.
int memoryProbe(const QString& file, const QString& warmup) {
  QTemporaryDir work;
  const QString app = work.path() + "/app/";
  QDir().mkpath(app + "lib");
  QDir().mkpath(app + "thumbs");
  initImaging();
  importFile(warmup, app);
  QThread::msleep(200);
  const double before = rssMb();

  std::atomic<bool> running{true};
  double peak = before;
  std::thread sampler([&] {
    while (running.load()) {
      peak = std::max(peak, rssMb());
      QThread::usleep(2000);
    }
  });
  double held = 0;
  const auto t0 = Clock::now();
  std::thread worker([&] {
    auto pending = std::make_unique<ImageWork>();  // a second import still queued
    importFile(file, app);
    held = rssMb();
    pending.reset();
  });
  worker.join();
  const double ms = msSince(t0);
  running = false;
  sampler.join();
  const double after = rssMb();
  QThread::msleep(1000);
  const double idle = rssMb();
  const bool thumb = QDir(app + "thumbs").entryList(QDir::Files).size() == 2;
  std::printf("%-30s %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %6s\n", qPrintable(QFileInfo(file).fileName()), before, peak,
              held, after, idle, ms, thumb ? "yes" : "no");
  return 0;
}

void runMemoryProbes(const QString& corpus, const char* self) {
  QString png, gif;
  makeLargeImages(corpus, png, gif);
  const QString warmup = corpus + "/screen0.png";
  std::printf("\nresident memory of one large import, MB (a fresh process each; after one small import)\n");
  std::printf("%-30s %8s %8s %8s %8s %8s %8s %6s\n", "file", "before", "peak", "held", "after", "idle 1s", "ms",
              "thumb");
  std::fflush(stdout);
  for (const QString& f : {png, gif}) {
    const std::string file = QFile::encodeName(f).toStdString();
    const std::string warm = QFile::encodeName(warmup).toStdString();
    const char* argv[] = {self, "--memory-probe", file.c_str(), "--warmup", warm.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      die("spawn memory probe");
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  std::printf("goal: after within 50 MB of before\n");
}

}  // namespace

int main(int argc, char** argv) {
  kivara::library::tuneAllocatorForImages();  // as the app does at start
  QString corpus = QDir::tempPath() + "/kivara-thumbnail-bench-corpus-2";
  int files = 10, imports = 500, repeat = 5;
  bool memoryOnly = false;
  QString probe, warmup;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--corpus") corpus = QString::fromLocal8Bit(argv[i + 1]);
    else if (k == "--memory-only") memoryOnly = std::atoi(argv[i + 1]) != 0;
    else if (k == "--memory-probe") probe = QString::fromLocal8Bit(argv[i + 1]);
    else if (k == "--warmup") warmup = QString::fromLocal8Bit(argv[i + 1]);
    else if (k == "--files") files = std::atoi(argv[i + 1]);
    else if (k == "--imports") imports = std::atoi(argv[i + 1]);
    else if (k == "--repeat") repeat = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: %s [--corpus DIR] [--files N] [--imports N] [--repeat N] [--memory-only 1]\n",
                   argv[0]);
      return 2;
    }
  }
  if (!probe.isEmpty()) return memoryProbe(probe, warmup);
  initImaging();
  makeCorpus(corpus, files);
  if (memoryOnly) {
    runMemoryProbes(corpus, argv[0]);
    return 0;
  }

  QTemporaryDir work;
  const QString out = work.path() + "/out.jpg";
  const QString outFull = work.path() + "/full.jpg";
  struct Kind {
    const char* name;
    QString pattern;
  };
  const Kind kinds[] = {{"gif 480x270, 8 frames", "anim*.gif"}, {"jpeg 4000x3000", "photo*.jpg"},
                        {"png 1920x1080", "screen*.png"}};

  std::printf("\nlibvips %s, %u cores; median over files of ms per thumbnail (each file: fastest of %d runs)\n",
              vips_version_string(), std::thread::hardware_concurrency(), repeat);
  std::printf("%-24s %9s %13s %15s %10s %10s %13s\n", "kind", "ours", "ours no-SOL", "vips_thumbnail", "convert",
              "ours/vips", "convert/ours");
  QStringList all;
  Timings total;
  auto row = [](const char* name, const Timings& t) {
    const double ours = median(t.ours), full = median(t.oursFull), vips = median(t.vips), im = median(t.convert);
    std::printf("%-24s %9.1f %13.1f %15.1f %10.1f %10.2f %13.1f\n", name, ours, full, vips, im, ours / vips, im / ours);
    std::fflush(stdout);
  };
  for (const Kind& k : kinds) {
    QStringList list = QDir(corpus).entryList({k.pattern}, QDir::Files, QDir::Name);
    for (QString& f : list) f = corpus + "/" + f;
    list = list.mid(0, files);
    all += list;
    Timings t;
    timeKind(list, repeat, out, t);
    row(k.name, t);
    for (auto [from, to] : {std::pair{&t.ours, &total.ours}, {&t.oursFull, &total.oursFull}, {&t.vips, &total.vips},
                            {&t.convert, &total.convert}}) {
      to->insert(to->end(), from->begin(), from->end());
    }
  }
  row("all files", total);

  // What shrink-on-load changes in the picture.
  Diff worst{0, INFINITY};
  for (const QString& f : all) {
    if (!f.endsWith(".jpg")) continue;
    detail::createThumbnail(f, out, {true});
    detail::createThumbnail(f, outFull, {false});
    const Diff d = compare(out, outFull);
    worst.maxAbs = std::max(worst.maxAbs, d.maxAbs);
    worst.psnr = std::min(worst.psnr, d.psnr);
  }
  std::printf("\njpeg shrink-on-load vs full decode: worst PSNR %.1f dB, worst max abs diff %d (of 255)\n", worst.psnr,
              worst.maxAbs);

  // Imports: the same list once one after another, then on two threads at once.
  const QString app = work.path() + "/app/";
  auto resetApp = [&] {
    QDir(app).removeRecursively();
    QDir().mkpath(app + "lib");
    QDir().mkpath(app + "thumbs");
  };
  std::vector<QString> queue;
  for (int i = 0; i < imports; ++i) queue.push_back(all[i % all.size()]);

  // A dropped batch is queued all at once, so memory is only handed back after
  // its last import; the same here, or every import would pay for the trim.
  auto batch = std::make_unique<ImageWork>();
  resetApp();
  double sequentialSum = 0;
  const double sequentialCpu0 = cpuMs();
  const auto s0 = Clock::now();
  for (const QString& f : queue) {
    const auto t0 = Clock::now();
    importFile(f, app);
    sequentialSum += msSince(t0);
  }
  const double sequentialWall = msSince(s0);
  const double sequentialCpu = cpuMs() - sequentialCpu0;

  resetApp();
  std::atomic<size_t> next{0};
  const double concurrentCpu0 = cpuMs();
  const auto c0 = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < 2; ++t) {
    pool.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < queue.size();) importFile(queue[i], app);
    });
  }
  for (auto& t : pool) t.join();
  const double concurrentWall = msSince(c0);
  const double concurrentCpu = cpuMs() - concurrentCpu0;
  const qsizetype thumbs = QDir(app + "thumbs").entryList(QDir::Files).size();
  batch.reset();

  std::printf("\n%d imports: sequential sum %.0f ms (wall %.0f ms, %.2f cores busy); "
              "concurrent on 2 threads wall %.0f ms (%.2f cores busy); ratio %.2f; %lld thumbnails\n",
              imports, sequentialSum, sequentialWall, sequentialCpu / sequentialWall, concurrentWall,
              concurrentCpu / concurrentWall, concurrentWall / sequentialSum, static_cast<long long>(thumbs));
  std::printf("goals: ours/vips <= 1.15, convert/ours >= 4, concurrent/sequential <= 0.60\n");

  runMemoryProbes(corpus, argv[0]);
  return 0;
}

/*
 * Draws one PDF page in a child process and returns it as a data URL. In the service,
 * preview_pdf_page checks the path against the roots, starts the child and judges its answer. In
 * the child, pdf_page_main limits itself, reads the file, has render_pdf_page draw the page and
 * prints what pdf_page_url makes of it. The two sides share only the arguments, the exit code and
 * the two output streams, so a change to any of these must be made on both.
 */
#include "standin/pdf_page.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cairo.h>
#include <poppler.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/base64.h"
#include "base/process.h"
#include "standin/library.h"

namespace raz::standin {
namespace {

// What a child may take: a page that is not drawn by then is given up.
constexpr auto kRenderTime = std::chrono::seconds(20);
// CPU time adds up over all threads and is counted by the kernel, so this limit holds even when no
// parent is left to enforce kRenderTime.
constexpr rlim_t kRenderCpuSeconds = 30;
// 2 GiB; the operand is widened before the shift because 2 << 30 does not fit a 32-bit int.
constexpr rlim_t kRenderMemory = rlim_t{2} << 30;
// A page larger than this (in points, 200 inches: the format's own limit)
// or without a size is no page.
constexpr double kLargestPoints = 14400;
// The answer's text: the picture as base64 with a little around it.
constexpr std::size_t kLargestAnswer = std::size_t{64} << 20;

constexpr std::string_view kCannotRead = "无法读取 PDF 文件：";
constexpr std::string_view kCannotRender = "无法显示 PDF 页面：";

struct ObjectFree {
  void operator()(void* p) const { g_object_unref(p); }
};
struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Document = std::unique_ptr<PopplerDocument, ObjectFree>;
using Page = std::unique_ptr<PopplerPage, ObjectFree>;
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using Context = std::unique_ptr<cairo_t, ContextFree>;

// Takes ownership of the error: the message is copied before the free, and a null error gives
// "unknown error".
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Cairo delivers the PNG in pieces, so each is appended to the string behind closure.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The child's own limits, set before it touches the file. (Under the
// address sanitizer the shadow memory alone passes any address-space
// limit: there only the time is limited.)
void limit_self() {
  // Soft and hard limits are equal, so the process cannot raise its own limit again without
  // privilege.
  rlimit cpu{kRenderCpuSeconds, kRenderCpuSeconds};
  setrlimit(RLIMIT_CPU, &cpu);
#if !defined(__SANITIZE_ADDRESS__) && !defined(RAZ_NO_MEMORY_LIMIT)
  rlimit memory{kRenderMemory, kRenderMemory};
  setrlimit(RLIMIT_AS, &memory);
#endif
  // A crash while drawing leaves no core file, which could hold the document's contents.
  rlimit core{0, 0};
  setrlimit(RLIMIT_CORE, &core);
}

}  // namespace

base::Result<PdfPage> render_pdf_page(std::string_view bytes, std::uint64_t index) {
  // The bytes are not copied: the caller's buffer must outlive doc, which ends with this function.
  GBytes* data = g_bytes_new_static(bytes.data(), bytes.size());
  GError* error = nullptr;
  Document doc(poppler_document_new_from_bytes(data, nullptr, &error));
  // Only our reference is dropped; the document keeps its own.
  g_bytes_unref(data);
  if (!doc) return base::fail(std::string(kCannotRead) + take_error(error));
  int count = poppler_document_get_n_pages(doc.get());
  if (count <= 0) return base::fail(std::string(kCannotRead) + "no pages");
  // Compared in 64 bits before any narrowing, so the cast to int below cannot turn a huge index
  // into a valid page.
  if (index >= static_cast<std::uint64_t>(count))
    return base::fail("页码超出范围：第 " + std::to_string(index + 1) + " 页，共 " + std::to_string(count) + " 页");
  Page page(poppler_document_get_page(doc.get(), static_cast<int>(index)));
  if (!page) return base::fail(std::string(kCannotRender) + "page " + std::to_string(index + 1) + " is missing");
  double width = 0;
  double height = 0;
  poppler_page_get_size(page.get(), &width, &height);
  // NaN compares false with everything and would pass the range tests, hence isfinite.
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 || width > kLargestPoints ||
      height > kLargestPoints)
    return base::fail(std::string(kCannotRender) + "the page has no usable size");
  // A page of 595 x 842 points could grow 2.13 times but stops at 2, giving 1190 x 1684 pixels;
  // one of 1000 x 2000 shrinks by 0.9 to 900 x 1800.
  double scale = std::min(2.0, kLargestPageSide / std::max(width, height));
  // A strip of 14400 x 1 points has scale 0.125, and its short side would round to 0 pixels
  // without the lower bound of 1.
  int w = std::max(1, static_cast<int>(std::lround(width * scale)));
  int h = std::max(1, static_cast<int>(std::lround(height * scale)));
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return base::fail(std::string(kCannotRender) + cairo_status_to_string(cairo_surface_status(surface.get())));
  {
    // The context lives in its own block so that it is released before the surface is read.
    Context cr(cairo_create(surface.get()));
    // Paper is white where the page draws nothing.
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    // Page coordinates are points, so the scale must be set before poppler draws.
    cairo_scale(cr.get(), scale, scale);
    poppler_page_render(page.get(), cr.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
      return base::fail(std::string(kCannotRender) + cairo_status_to_string(cairo_status(cr.get())));
  }
  cairo_surface_flush(surface.get());
  PdfPage out;
  out.pages = static_cast<std::uint64_t>(count);
  out.width = w;
  out.height = h;
  if (auto status = cairo_surface_write_to_png_stream(surface.get(), append_png, &out.png);
      status != CAIRO_STATUS_SUCCESS)
    return base::fail(std::string(kCannotRender) + cairo_status_to_string(status));
  return out;
}

std::string pdf_page_url(const PdfPage& page) {
  return "data:image/png;pages=" + std::to_string(page.pages) + ";base64," + base::base64_encode(page.png);
}

base::Result<std::string> preview_pdf_page(const std::string& path, std::uint64_t index,
                                           const std::vector<protocol::Root>& roots, const std::string& program) {
  auto inside = RAZ_TRY(authorize_path(path, roots));
  base::Command cmd;
  cmd.program = program;
  // The child gets the path authorize_path returned, not the one the caller passed.
  cmd.args = {"service", "pdf-page", inside, std::to_string(index)};
  auto ran = base::run_process(cmd, kRenderTime);
  if (!ran) return base::fail(std::string(kCannotRender) + ran.error().to_string());
  if (ran->status.timed_out) return base::fail(std::string(kCannotRender) + "drawing the page took too long");
  if (!ran->status.success()) {
    std::string why = ran->err;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    // Exit code 1 with text is pdf_page_main's own failure message, already complete, so it is
    // passed on without another prefix.
    if (ran->status.code && *ran->status.code == 1 && !why.empty()) return base::fail(why);
    return base::fail(std::string(kCannotRender) + "the drawing process ended with " + ran->status.to_string());
  }
  // Even after a successful exit the output must begin as pdf_page_url begins it and stay within
  // the size limit.
  if (!ran->out.starts_with("data:image/png;") || ran->out.size() > kLargestAnswer)
    return base::fail(std::string(kCannotRender) + "the drawing process gave no picture");
  return std::move(ran->out);
}

int pdf_page_main(const std::string& path, std::string_view index_text) {
  limit_self();
  auto fail = [](const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
  };
  std::uint64_t index = 0;
  auto [end, ec] = std::from_chars(index_text.data(), index_text.data() + index_text.size(), index);
  // The whole text must be a number: "12x" stops early, while "" and "-1" do not parse.
  if (ec != std::errc{} || end != index_text.data() + index_text.size())
    return fail("页码不正确：" + std::string(index_text));
  std::error_code size_error;
  auto size = std::filesystem::file_size(path, size_error);
  if (size_error) return fail(std::string(kCannotRead) + path);
  if (size > kLargestPdf) return fail(std::string(kCannotRead) + "the file is larger than 256 MiB");
  auto bytes = read_text(path, kLargestPdf);
  if (!bytes) return fail(std::string(kCannotRead) + path);
  // poppler says what it finds wrong with a file on standard error: only
  // the one line of our own answer goes there.
  std::fflush(stderr);
  // Keeps the real standard error so that it can be put back after drawing.
  int saved = dup(2);
  if (FILE* null = std::fopen("/dev/null", "w")) {
    dup2(fileno(null), 2);
    std::fclose(null);
  }
  auto page = render_pdf_page(*bytes, index);
  // Must come before the fail below, whose message the parent reads from standard error.
  if (saved >= 0) {
    dup2(saved, 2);
    close(saved);
  }
  if (!page) return fail(page.error().to_string());
  auto url = pdf_page_url(*page);
  // Output is buffered, so a write error may show only at the flush; exit 0 needs both to succeed.
  return std::fwrite(url.data(), 1, url.size(), stdout) == url.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace raz::standin

// PDF pages drawn for the reader: the page count and a bounded picture of
// each page, a page past the end or a damaged file refused with why, and the
// service's answer drawn by a child process of `raz`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "standin/pdf_page.h"

namespace raz::standin {
namespace {

namespace fs = std::filesystem;

// A PDF of `pages` pages of `box` (in points), each one filled rectangle.
std::string pdf(int pages, const std::string& box = "0 0 200 100") {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (int i = 0; i < pages; ++i) {
    std::string stream = "0 0 1 rg 0 0 200 100 re f";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Contents " + std::to_string(4 + 2 * i) +
                      " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
  }
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t n = 0; n < objects.size(); ++n) {
    offsets.push_back(out.size());
    out += std::to_string(n + 1) + " 0 obj\n" + objects[n] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    std::string number = std::to_string(o);
    out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

TEST(StandinPdfPage, EachPageIsDrawnWithTheCountAndABoundedSize) {
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t index;
    uint64_t pages;
    int width, height;
  };
  const Case cases[] = {
      {"first of three", pdf(3), 0, 3, 400, 200},
      {"last of three", pdf(3), 2, 3, 400, 200},
      {"a large page is drawn smaller", pdf(1, "0 0 3600 1800"), 0, 1, kLargestPageSide, kLargestPageSide / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = render_pdf_page(c.bytes, c.index);
    ASSERT_TRUE(page) << page.error().to_string();
    EXPECT_EQ(page->pages, c.pages);
    EXPECT_EQ(page->width, c.width);
    EXPECT_EQ(page->height, c.height);
    EXPECT_EQ(page->png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_TRUE(pdf_page_url(*page).starts_with("data:image/png;pages=" + std::to_string(c.pages) + ";base64,iVBOR"));
  }
}

TEST(StandinPdfPage, WhatCannotBeDrawnSaysWhy) {
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t index;
    std::string says;
  };
  const Case cases[] = {
      {"past the last page", pdf(1), 1, "页码超出范围：第 2 页，共 1 页"},
      {"far past it", pdf(2), uint64_t{1} << 40, "共 2 页"},
      {"not a PDF", "%PDF-1.4\nno document here\n", 0, "无法读取 PDF 文件："},
      {"empty", "", 0, "无法读取 PDF 文件："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = render_pdf_page(c.bytes, c.index);
    ASSERT_FALSE(page);
    EXPECT_NE(page.error().to_string().find(c.says), std::string::npos) << page.error().to_string();
  }
}

TEST(StandinPdfPage, TheServiceDrawsThePageInAChildOfItsOwn) {
  fs::path dir = fs::temp_directory_path() / ("raz-standin-pdf-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "root");
  std::ofstream(dir / "root" / "two.pdf", std::ios::binary) << pdf(2);
  std::ofstream(dir / "root" / "cut.pdf", std::ios::binary) << pdf(2).substr(0, 120);
  std::ofstream(dir / "outside.pdf", std::ios::binary) << pdf(1);
  std::vector<protocol::Root> roots = {protocol::Root{(dir / "root").string(), "root", "ready", 0, std::nullopt}};

  auto page = preview_pdf_page((dir / "root" / "two.pdf").string(), 1, roots, RAZ_STANDIN_EXE);
  ASSERT_TRUE(page) << page.error().to_string();
  EXPECT_TRUE(page->starts_with("data:image/png;pages=2;base64,")) << page->substr(0, 40);

  auto past = preview_pdf_page((dir / "root" / "two.pdf").string(), 2, roots, RAZ_STANDIN_EXE);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().to_string(), "页码超出范围：第 3 页，共 2 页");
  auto cut = preview_pdf_page((dir / "root" / "cut.pdf").string(), 0, roots, RAZ_STANDIN_EXE);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().to_string().starts_with("无法")) << cut.error().to_string();
  auto outside = preview_pdf_page((dir / "outside.pdf").string(), 0, roots, RAZ_STANDIN_EXE);
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().to_string().starts_with("路径不在知识库中")) << outside.error().to_string();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace raz::standin

/*
 * Finds the images a Markdown note refers to and maps such a reference to a file below the share
 * folder. collect_image_references walks the CommonMark tree and passes raw HTML to an HTML5
 * parser; it returns the references as written, duplicates and remote addresses included.
 * resolve_image_reference then takes one reference, judges it first as text and afterwards against
 * the file system. An empty optional means the reference is dropped, while an error is kept for
 * file-system faults that are not a plain absence or refusal.
 */
#include "client/share/image_refs.h"

#include <cmark-gfm.h>
#include <gumbo.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/percent.h"
#include "client/share/names.h"

namespace raz::client::share {
namespace {

// Every img of one HTML fragment parsed in a body, in document order.
void collect_img(const GumboNode* node, std::vector<std::string>& out, int depth) {
  // The depth limit bounds the recursion, so deeply nested markup cannot exhaust the stack. Text,
  // comments and template elements have node types of their own and end the walk here.
  if (node->type != GUMBO_NODE_ELEMENT || depth > 512) return;
  const GumboElement& el = node->v.element;
  if (el.tag == GUMBO_TAG_IMG) {
    const GumboAttribute* src = gumbo_get_attribute(&el.attributes, "src");
    // An img with a srcset is passed over whole, even when it also has a src.
    if (src && !gumbo_get_attribute(&el.attributes, "srcset")) out.emplace_back(src->value);
  }
  for (unsigned i = 0; i < el.children.length; ++i)
    collect_img(static_cast<const GumboNode*>(el.children.data[i]), out, depth + 1);
}

void html_fragment(std::string_view html, std::vector<std::string>& out) {
  if (html.find_first_not_of(" \t\r\n") == std::string_view::npos) return;
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_BODY;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;
  GumboOutput* parsed = gumbo_parse_with_options(&options, html.data(), html.size());
  if (!parsed) return;
  // collect_img copies the src values into strings, which is why the tree may be destroyed right
  // after.
  collect_img(parsed->root, out, 0);
  gumbo_destroy_output(&options, parsed);
}

bool starts_with_lower(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> collect_image_references(std::string_view note) {
  std::vector<std::string> out;
  cmark_node* doc = cmark_parse_document(note.data(), note.size(), CMARK_OPT_DEFAULT);
  if (!doc) return out;
  cmark_iter* iter = cmark_iter_new(doc);
  cmark_event_type ev;
  while ((ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
    // An image node holds its alternative text as children and is visited on entry and on exit;
    // without this test it would be listed twice.
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* node = cmark_iter_get_node(iter);
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_IMAGE: {
        const char* url = cmark_node_get_url(node);
        out.emplace_back(url ? url : "");
        break;
      }
      case CMARK_NODE_HTML_INLINE: {
        const char* literal = cmark_node_get_literal(node);
        if (literal) html_fragment(literal, out);
        break;
      }
      case CMARK_NODE_HTML_BLOCK: {
        // An HTML block is read line by line.
        const char* literal = cmark_node_get_literal(node);
        std::string_view block = literal ? literal : "";
        std::size_t start = 0;
        while (start < block.size()) {
          std::size_t end = block.find('\n', start);
          if (end == std::string_view::npos) end = block.size();
          // The piece keeps its newline when it has one. For "a\nbc" the pieces are "a\n" (end 1)
          // and "bc" (end 4, the size), after which start is 5 and the loop stops.
          html_fragment(block.substr(start, end - start + (end < block.size() ? 1 : 0)), out);
          start = end + 1;
        }
        break;
      }
      default: break;
    }
  }
  cmark_iter_free(iter);
  cmark_node_free(doc);
  return out;
}

// share_folder must be canonical and note must be spelled below it, because both the relative path
// and the symlink test compare paths as text.
base::Result<std::optional<std::filesystem::path>> resolve_image_reference(std::string_view reference,
                                                                           const std::filesystem::path& note,
                                                                           const std::filesystem::path& share_folder) {
  namespace fs = std::filesystem;
  using Dropped = std::optional<fs::path>;
  if (starts_with_lower(reference, "https://") || starts_with_lower(reference, "http://") ||
      reference.starts_with("//") || reference.starts_with("#"))
    return Dropped{};
  // Query and fragment are cut before decoding, so an escaped mark stays in the name:
  // "a%23b.png#top" is cut to "a%23b.png" and decodes to "a#b.png".
  std::string_view cut = reference.substr(0, reference.find_first_of("?#"));
  std::string decoded = base::percent_decode(cut);
  if (utf8_error(decoded)) return Dropped{};
  // Tested after decoding, so "%3A" and "%5C" count as well. The colon rules out other schemes,
  // such as data: and file:.
  if (decoded.empty() || decoded.find_first_of(":\\") != std::string::npos || decoded.starts_with("/"))
    return Dropped{};

  // The note's folder below the share folder, then the reference on top.
  std::vector<std::string> parts;
  // For the share folder /s and the note /s/a/b/n.md this gives a/b; "../img/x.png" then pops b
  // and leaves a/img/x.png. A note directly in the share folder gives ".", which is skipped.
  fs::path note_folder = note.parent_path().lexically_relative(share_folder);
  for (const auto& p : note_folder) {
    const std::string& t = p.native();
    if (t.empty() || t == ".") continue;
    parts.push_back(t);
  }
  std::size_t start = 0;
  while (start <= decoded.size()) {
    std::size_t slash = decoded.find('/', start);
    if (slash == std::string::npos) slash = decoded.size();
    std::string part = decoded.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Climbing above the share folder drops the reference, even if later parts would lead back
      // into it.
      if (parts.empty()) return Dropped{};
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  fs::path relative;
  for (const auto& p : parts) relative /= p;
  // Applies the rules for package names, which also refuse the empty path left by a reference such
  // as "./".
  if (!relative_share_name(relative)) return Dropped{};
  if (!image_mime_for_extension(lowercase_extension(relative.native()))) return Dropped{};

  fs::path full = share_folder / relative;
  char resolved[PATH_MAX];
  if (!::realpath(full.c_str(), resolved)) {
    int err = errno;
    // A missing or unreadable file just drops the reference; another failure, such as a loop of
    // symlinks, is returned as an error.
    if (err == ENOENT || err == EACCES || err == ENOTDIR) return Dropped{};
    return base::fail(std::string(std::strerror(err)));
  }
  fs::path canonical(resolved);
  // A symlink anywhere below the share folder makes the resolved path differ from the built one,
  // so linked images are not taken.
  if (canonical != full) return Dropped{};
  // Inside means no ".." component: a name that merely begins with dots
  // ("..dots.png") is a file of the share folder like any other.
  auto inside = canonical.lexically_relative(share_folder);
  if (inside.empty() || *inside.begin() == "..") return Dropped{};
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0) return base::fail(std::string(std::strerror(errno)));
  // A folder or a FIFO can carry an image extension too.
  if (!S_ISREG(st.st_mode)) return Dropped{};
  return Dropped{full};
}

}  // namespace raz::client::share

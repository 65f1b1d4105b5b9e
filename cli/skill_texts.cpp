// The four files of the RAZ agent skill, byte for byte as every
// installation writes them. Each ends with a line break.
#include "cli/skills.h"

namespace raz::cli {

namespace {

// The delimiter `md` closes the literal only at `)md"`, so the quotation marks in the search
// example need no escapes. The text starts right after the opening parenthesis: a line break there
// would put an empty line before the `---`, and front matter has to stand at the very top of a
// Markdown file. The three `references/...` paths are relative to the folder of this entry and
// must match the names in skill_files(). The range and default of `-m` (1 to 100, 10) also stand
// in kParameters, so a change belongs in both texts.
constexpr std::string_view kSkill = R"md(---
name: raz
description: Use the standalone RAZ CLI for setup, search, indexed folders, ignore rules, Markdown sharing, API Key folder permissions, and MCP configuration.
---

# RAZ

RAZ keeps a local knowledge base of the folders the user registered and
answers searches over them. Run the installed `raz` command from the
project folder you are working in, never from this skill's folder. Use
`raz status` to diagnose the tool and its service, `raz list` to see the
registered folders and `raz check` to see whether a folder is covered by
the index and ready to search.

## Setup

- If `raz --version` works, reuse that installation; do not install a
  second copy.
- When the user asks you to install RAZ or this skill, fetch this entry and
  its three references from the source the user names. When the RAZ
  desktop application runs, its service serves this entry locally at an
  address ending in `/raz-zodu.md`: save that document as `SKILL.md` and
  resolve `references/parameters.md`, `references/ignores.md` and
  `references/setup.md` against the same address.
- First-use setup and every management command are in
  `references/setup.md`.

## Search

1. Before the first search in a folder run `raz check` (or
   `raz check <directory> --json`) and make sure the folder is ready.
2. Ask one complete natural-language question per search, for example
   `raz "How is a session validated?" src -m 5`.
3. Start with 3 to 5 results (`-m`, between 1 and 100, default 10). Run at
   most 20 queries in parallel.
4. Searches take folders, never files: give one positional folder or
   repeat `--path DIRECTORY`.
5. For an exact text use `-F` (fixed strings); for a pattern use `-E`
   (regular expressions).
6. When a search comes back empty or unrelated, rephrase the question with
   the words the documents would use, widen the folder, or check coverage
   with `raz check` before concluding that nothing exists.

## Read only when needed

- Sharing Markdown notes, API Key scopes and MCP configuration:
  `references/setup.md`.
- Search options, matching modes, output formats and exit codes:
  `references/parameters.md`.
- Which files are indexed and how to exclude or restore them:
  `references/ignores.md`.
- Installation, configuration and the management commands:
  `references/setup.md`.
- The tool explains itself: `raz --help`, `raz <command> --help`,
  `raz help <command>` and `raz --version`.
)md";

// The two pattern limits work together: at one byte a character, eight patterns of 2000 take 16000
// bytes and fit in 16 KiB (16384), while a ninth makes 18000 and does not, though each keeps its
// own limit. Exit code 1 reads differently by command: an execution error in the table, no match
// with `-q`, an unmet condition for `raz check`; the sentences after the table therefore have to
// stay with it. Line breaks and spacing are part of the installed bytes, so any edit changes the
// hash that the next installation records.
constexpr std::string_view kParameters = R"md(# Search parameters and results

## Shared search options

| option | meaning |
|---|---|
| `--path DIRECTORY` | a folder to search; repeatable |
| `--exclude GLOB` | leave out matching paths; repeatable |
| `-m N`, `--max-results N` | at most N results, 1 to 100 (default 10) |
| `-c`, `--content` | print the content of each result |
| `--json` | print the results as JSON |
| `--timeout SECONDS` | give up after this long, 1 to 86400 (default 600) |
| `-h`, `--help` | show help |
| `-V`, `--version` | show the version |

A query holds at most 2000 characters. The words `add`, `remove`, `list`,
`check`, `status`, `config`, `service`, `share`, `download`,
`share-history`, `cancel-share`, `install`, `uninstall` and `help` are
commands; to search for one of them literally, put it after `--`:
`raz -- status`.

## Fixed strings and regular expressions

These options need `-E` (regular expression) or `-F` (fixed string):

| option | meaning |
|---|---|
| `-i` | ignore case |
| `-w` | match whole words only |
| `-x` | match whole lines only |
| `-v` | select lines that do not match |
| `-B N`, `-A N`, `-C N` | lines of context before, after, or both (0 to 1000) |
| `-l` | print only the names of matching files |
| `--count` | print the number of matching lines per file |
| `-o` | print only the matching part |
| `-q` | print nothing; report through the exit code |
| `-e PATTERN` | a pattern; repeatable |
| `-f FILE` | read patterns from a file, one a line |
| `--include GLOB` | search only matching paths |

`-l`, `--count`, `-o` and `-q` exclude one another, and the context options
do not combine with them. Patterns hold at most 2000 characters each and
16 KiB together. Regular expressions have no look-around and no
back-references.

## Output and exit codes

Semantic search with `--json` prints an object with the keys
`protocol_version`, `scope`, `results` and `truncated`. Each result has
`path`, `absolute_path`, `start_line`, `end_line`, `heading` and `content`.

| exit code | meaning |
|---|---|
| 0 | done |
| 1 | execution error |
| 2 | invalid arguments |
| 130 | interrupted |

With `-q`: 0 a match was found, 1 none, 2 an error. For `raz check`: 0 the
folder is ready, 1 a condition is not met, 2 an error.
)md";

constexpr std::string_view kIgnores = R"md(# Indexing exclusions

Create or change a `.razignore` file only when the user asks to exclude or
include files, or agrees to your proposal. Never edit `.gitignore` for RAZ.

Inside each knowledge-base root RAZ reads both `.gitignore` and
`.razignore`, in Git ignore syntax, in every folder.

- `.razignore` wins over `.gitignore` in the same folder.
- A deeper folder's rules win over its parents' rules.
- Within one file the last matching rule wins.
- A file can be restored with `!` only when every parent folder is
  included: Git syntax cannot re-include a file below an excluded folder.

Example: keep `build/` out but restore `build/report.md`:

```
build/*
!build/report.md
```

Example: exclude `docs/archive/` but keep `docs/archive/index.md`:

```
docs/archive/*
!docs/archive/index.md
```

Writing `build/` or `docs/archive/` instead would exclude the folder itself,
and the `!` rules below it would have no effect.

Rules change only what is indexed: they never delete files. Run
`raz check <directory> --json` afterwards to confirm the coverage.
)md";

// Several parts repeat what code decides and must change with it. The places of `claude-code`,
// `codex` and `opencode` are the folders that skill_file_path builds, and these three names are
// the ones in kHarnesses; `cli` is a target of the command but not a harness, and skill_file_path
// answers it with an error. The four files in step 2 are those of skill_files(). Step 1 refers to
// the section "Installation and removal" by its title, so renaming that heading means editing the
// step too.
constexpr std::string_view kSetup = R"md(# Knowledge base, configuration and installation

## First-use setup

1. Check `raz --version`. When the command is missing, install the tool
   (see "Installation and removal").
2. Install the four skill files for the agent you run in: `SKILL.md`,
   `references/parameters.md`, `references/ignores.md` and
   `references/setup.md`.
3. Run `raz config --if-needed` to set the VUX model settings. Keys are
   entered only by the user in a terminal, or passed with `--key-stdin`;
   never write a key into a command line or a file.
4. Run `raz check --json` in the project folder; when it is not covered,
   add it with `raz add --types` and the project's extensions, for example
   `raz add . --types md,ts,py`.
5. Confirm with one real search.

## Directory and status commands

| command | meaning |
|---|---|
| `raz status` | the tool, its service and the knowledge base |
| `raz list [--json]` | the registered folders |
| `raz check [DIRECTORY] [--json]` | coverage and readiness of a folder |
| `raz add [PATH] [--types EXT,...] [--timeout SECONDS] [--json]` | register a folder and index it |
| `raz remove [PATH] [--json]` | unregister a folder |

Coverage is one of `included`, `partial`, `excluded` or `none`. `add` waits
up to 600 seconds by default for the first indexing.

## Sharing and downloading

- `raz share` shares Markdown notes and prints a share code.
- `raz download CODE [--output FOLDER]` receives a share.
- `raz share-history --json` lists earlier shares.
- `raz cancel-share CODE` withdraws a share.

Shares are encrypted, last one hour and are limited to a 50 MB ZIP of at
most 2000 entries.

## Model configuration and access

| option of `raz config` | meaning |
|---|---|
| `--if-needed` | ask only for settings that are missing |
| `--url URL` | the model service address |
| `--model MODEL` | the model name |
| `--auth none` | no authentication |
| `--auth bearer` | a bearer key |
| `--key-stdin` | read the key from standard input |
| `--key KEY` | the key on the command line (avoid: it stays in the shell history) |
| `--enable` | turn the configured model on |

## Service commands

- `raz service status`: whether the service runs.
- `raz service stop`: stop it.
- `raz service restart`: restart it.

`raz service serve` is internal; do not run it yourself.

## API Key scopes and MCP configuration

- `raz api key create --name NAME --path FOLDER [--path FOLDER ...]`
- `raz api key list --json`
- `raz api key set-scope KEY_ID --path FOLDER` or `--all`
- `raz api status` and `raz api start`
- `raz api mcp config --key-id KEY_ID [--address ADDRESS]` prints the MCP
  configuration for a client.

## Installation and removal

`raz install TARGET` and `raz uninstall TARGET` take exactly one of `cli`,
`codex`, `claude-code` or `opencode`.

| target | place |
|---|---|
| `cli` | `~/.local/bin` |
| `claude-code` | `~/.claude/skills/raz` |
| `codex` | `~/.agents/skills/raz` |
| `opencode` | `~/.config/opencode/skills/raz` |

Files that RAZ did not install, or that were changed since, are left alone.

## Help and failures

- `raz --help`, `raz <command> --help`, `raz help <command>`.
- `raz --build-info` prints the build identity of the tool.
- Set `RAZ_DATA_DIR` (or `RAZ_DESKTOP_DATA_DIR`) to a folder to work with an
  isolated knowledge base.
)md";

}  // namespace

// Names are joined to a skill folder with `/`, so they must stay relative. Two names in one folder
// may not differ only in their extension: `references/setup.md` and `references/setup.txt` would
// both get the receipt `references/setup.raz-install.json`. A name in a subfolder other than
// `references` also needs a change in prepare_skill_folder, which checks, creates and probes that
// one subfolder. The array size is part of the declared type, so adding a file changes the header
// as well.
const std::array<SkillFile, 4>& skill_files() {
  // The outer braces are for std::array and the inner ones for the array inside it. The entries
  // are views of string literals, so no text is copied, and their lengths leave out the
  // terminating zero, which therefore never reaches an installed file or its hash.
  static const std::array<SkillFile, 4> files{{
      {"SKILL.md", kSkill},
      {"references/parameters.md", kParameters},
      {"references/ignores.md", kIgnores},
      {"references/setup.md", kSetup},
  }};
  // The reference stays valid until the program ends, because both the array and the literals have
  // static storage; callers may keep views of the names and texts.
  return files;
}

}  // namespace raz::cli

// The service's tunable limits: conversion time and memory budgets, worker
// and thread counts, batch and cache sizes, the auxiliary model's request
// budget, the retry schedule, folder-watch timing and three conversion
// switches. The record only carries them; the service applies them.
#pragma once

#include <cstdint>

#include "protocol/codec.h"

namespace raz::protocol {

// The initial values below are the defaults of the JSON form as well, because `defaults` in the
// `RecordDef` returns a fresh record. Changing one changes what a stored object lacking that
// member reads as, and the expected texts in the settings tests with it. Units are part of the
// member names, and reading applies no limit beyond the integer type: 18446744073709551615 is
// accepted for `max_document_pages` and written back unchanged.
struct RuntimeSettings {
  uint64_t anydoc_timeout_secs = 120;
  uint64_t docling_timeout_secs = 1800;
  uint64_t conversion_input_mib = 512;
  uint64_t conversion_output_mib = 16;
  uint64_t docling_threads = 2;
  uint64_t pdf_parser_threads = 1;
  uint64_t pdf_concurrent_results = 2;
  uint64_t vision_pdf_page_concurrency = 1;
  uint64_t ocr_batch_size = 1;
  uint64_t layout_batch_size = 1;
  uint64_t table_batch_size = 1;
  uint64_t queue_max_size = 2;
  uint64_t max_document_pages = 10000;
  uint64_t conversion_memory_percent = 50;
  uint64_t conversion_job_mib = 0;
  uint64_t text_preparation_mib = 512;
  uint64_t max_text_input_mib = 16;
  uint64_t max_decoded_text_mib = 32;
  uint64_t max_prepared_text_mib = 128;
  uint64_t query_workers = 8;
  uint64_t query_cache_entries = 256;
  uint64_t corpus_cache_entries = 8;
  uint64_t vux_concurrency = 20;
  uint64_t vux_context_tokens = 32000;
  uint64_t retry_count = 3;
  uint64_t retry_base_secs = 1;
  uint64_t retry_max_secs = 30;
  uint64_t retry_total_secs = 600;
  uint64_t fold_concurrency = 4;
  uint64_t fold_part_units = 40;
  // Milliseconds here, where the timeouts and retry times above are in seconds.
  uint64_t watch_debounce_ms = 300;
  uint64_t watch_max_delay_ms = 1500;
  // The three switches come last and so are elements 33 to 35 of the array form.
  bool office_text_only = false;
  bool do_ocr = true;
  bool do_table_structure = true;
  // Compares member by member, so a new field takes part without an edit here.
  friend bool operator==(const RuntimeSettings&, const RuntimeSettings&) = default;
};

template <>
struct RecordDef<RuntimeSettings> {
  // Completes the failure message for a value that is neither object nor array: reading `5` ends
  // in "expected struct RuntimeSettings".
  static constexpr std::string_view expecting = "struct RuntimeSettings";
  // Each absent field takes its own default, the member's initial value.
  static RuntimeSettings defaults() { return {}; }
  using R = RuntimeSettings;
  // The order is part of the format: it is the order of writing and the position in the array
  // form, where `[60]` sets `anydoc_timeout_secs` and leaves the other 34 at their defaults. A
  // field inserted in the middle would shift the meaning of longer arrays. `UsizeCodec` shows in
  // the failures: -1 for `query_workers` is reported as "expected usize", -1 for `retry_base_secs`
  // as "expected u64".
  static constexpr auto fields = std::tuple{
      defaulted("anydoc_timeout_secs", &R::anydoc_timeout_secs),
      defaulted("docling_timeout_secs", &R::docling_timeout_secs),
      defaulted("conversion_input_mib", &R::conversion_input_mib).as<UsizeCodec>(),
      defaulted("conversion_output_mib", &R::conversion_output_mib).as<UsizeCodec>(),
      defaulted("docling_threads", &R::docling_threads).as<UsizeCodec>(),
      defaulted("pdf_parser_threads", &R::pdf_parser_threads).as<UsizeCodec>(),
      defaulted("pdf_concurrent_results", &R::pdf_concurrent_results).as<UsizeCodec>(),
      defaulted("vision_pdf_page_concurrency", &R::vision_pdf_page_concurrency).as<UsizeCodec>(),
      defaulted("ocr_batch_size", &R::ocr_batch_size).as<UsizeCodec>(),
      defaulted("layout_batch_size", &R::layout_batch_size).as<UsizeCodec>(),
      defaulted("table_batch_size", &R::table_batch_size).as<UsizeCodec>(),
      defaulted("queue_max_size", &R::queue_max_size).as<UsizeCodec>(),
      defaulted("max_document_pages", &R::max_document_pages).as<UsizeCodec>(),
      defaulted("conversion_memory_percent", &R::conversion_memory_percent),
      defaulted("conversion_job_mib", &R::conversion_job_mib),
      defaulted("text_preparation_mib", &R::text_preparation_mib).as<UsizeCodec>(),
      defaulted("max_text_input_mib", &R::max_text_input_mib).as<UsizeCodec>(),
      defaulted("max_decoded_text_mib", &R::max_decoded_text_mib).as<UsizeCodec>(),
      defaulted("max_prepared_text_mib", &R::max_prepared_text_mib).as<UsizeCodec>(),
      defaulted("query_workers", &R::query_workers).as<UsizeCodec>(),
      defaulted("query_cache_entries", &R::query_cache_entries).as<UsizeCodec>(),
      defaulted("corpus_cache_entries", &R::corpus_cache_entries).as<UsizeCodec>(),
      defaulted("vux_concurrency", &R::vux_concurrency).as<UsizeCodec>(),
      defaulted("vux_context_tokens", &R::vux_context_tokens).as<UsizeCodec>(),
      defaulted("retry_count", &R::retry_count).as<UsizeCodec>(),
      defaulted("retry_base_secs", &R::retry_base_secs),
      defaulted("retry_max_secs", &R::retry_max_secs),
      defaulted("retry_total_secs", &R::retry_total_secs),
      defaulted("fold_concurrency", &R::fold_concurrency).as<UsizeCodec>(),
      defaulted("fold_part_units", &R::fold_part_units).as<UsizeCodec>(),
      defaulted("watch_debounce_ms", &R::watch_debounce_ms),
      defaulted("watch_max_delay_ms", &R::watch_max_delay_ms),
      defaulted("office_text_only", &R::office_text_only),
      defaulted("do_ocr", &R::do_ocr),
      defaulted("do_table_structure", &R::do_table_structure),
  };
};

}  // namespace raz::protocol

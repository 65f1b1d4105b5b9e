// The token budget of one generated answer or search summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/codec.h"

namespace raz::protocol {

// A summary of earlier conversation turns used in the context.
struct ContextSummary {
  std::string text;
  uint64_t covered_turns = 0;
};

// The five plain counts start at 0, while the figures that may never arrive are optional, so that
// "not reported" stays distinct from a real 0.
struct AnswerContext {
  uint64_t limit = 0;
  uint64_t reserved_output = 0;
  uint64_t estimated_input = 0;
  uint64_t omitted_sources = 0;
  uint64_t omitted_history = 0;
  // Reported after the generation, when the model told them.
  std::optional<uint64_t> input_tokens;
  std::optional<uint64_t> output_tokens;
  std::optional<uint64_t> elapsed_ms;
  std::optional<uint64_t> generation_ms;
  std::optional<ContextSummary> summary;
  std::optional<std::string> summary_error;
};

// Stands before the definition for AnswerContext, which holds a ContextSummary: an explicit
// specialisation must be declared before anything instantiates it.
template <>
struct RecordDef<ContextSummary> {
  // The type's name for messages: struct_with(expecting, 2) gives "struct ContextSummary with 2
  // elements".
  static constexpr std::string_view expecting = "struct ContextSummary";
  static constexpr auto fields = std::tuple{
      required("text", &ContextSummary::text),
      required("covered_turns", &ContextSummary::covered_turns).as<UsizeCodec>(),
  };
};

template <>
struct RecordDef<AnswerContext> {
  static constexpr std::string_view expecting = "struct AnswerContext";
  // The token and omission counts go through UsizeCodec, so messages call them "usize"; elapsed_ms
  // and generation_ms keep the codec of their own type. input_tokens and output_tokens need the
  // Opt wrapper because their members are std::optional. Only summary and summary_error are left
  // out when unset; the other optional members keep their key.
  static constexpr auto fields = std::tuple{
      required("limit", &AnswerContext::limit).as<UsizeCodec>(),
      required("reserved_output", &AnswerContext::reserved_output).as<UsizeCodec>(),
      required("estimated_input", &AnswerContext::estimated_input).as<UsizeCodec>(),
      required("omitted_sources", &AnswerContext::omitted_sources).as<UsizeCodec>(),
      required("omitted_history", &AnswerContext::omitted_history).as<UsizeCodec>(),
      optional("input_tokens", &AnswerContext::input_tokens).as<Opt<UsizeCodec>>(),
      optional("output_tokens", &AnswerContext::output_tokens).as<Opt<UsizeCodec>>(),
      default_none("elapsed_ms", &AnswerContext::elapsed_ms),
      default_none("generation_ms", &AnswerContext::generation_ms),
      default_none("summary", &AnswerContext::summary).omit_if_unset(),
      default_none("summary_error", &AnswerContext::summary_error).omit_if_unset(),
  };
};

}  // namespace raz::protocol

#pragma once
// The shader agent's local-model half: small local models get no tools, so the agent asks for a
// plain reply format (a few labelled lines and one fenced WGSL block), reads it back, checks the
// candidate and feeds failures back, at most three attempts. A new generator starts from a
// built-in library shader picked to match the description; a new effect from a built-in example.
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "local_ai/local_runtime.h"
#include "platform/result.h"

namespace kv {

struct ExampleKeywords {
  std::string_view preset;  // the name of a shader entry of the built-in library
  std::initializer_list<std::string_view> keywords;
};
extern const std::array<ExampleKeywords, 43> EXAMPLE_KEYWORDS;

// The preset whose code a new generator starts from: a shader entry named in the description
// (also with its trailing "s" stripped), else the best keyword score (the later on a tie), else
// "Liquid Marble". `shader_names` are the library's shader entries in table order.
std::string pick_example_preset(std::string_view description, std::span<const std::string_view> shader_names);

// The value of the first line that carries `label` (such as "NAME:"), Markdown heading and bold
// markers ignored; none when that value is empty or no line carries it.
std::optional<std::string> find_reply_field(std::string_view reply, std::string_view label);

// The code of the reply's first fenced block (an unclosed fence runs to the end), trimmed; none
// when there is no fence, no line after it or nothing in it.
std::optional<std::string> extract_reply_code(std::string_view reply);

// The tempo of a "BPM:" value: its first word as a number from 20 to 300, else none.
std::optional<float> parse_reply_bpm(std::string_view value);

// The built-in example effect a new effect starts from.
std::string_view example_effect_code();

// The short prompt blocks for small models.
std::string local_generator_block();
std::string local_effect_block();
std::string local_reply_format(std::string_view entry_function);

// The first request of a new effect (from the built-in example) and of a new generator (from the
// library shader `example_name` with its code).
std::string local_effect_request(std::string_view description);
std::string local_generator_request(std::string_view description, std::string_view example_name,
                                    std::string_view example_code);

// "{head} {intro}.\n\n{local block}\n\n{reply format}", the block and format of `entry_function`.
std::string local_system_prompt(std::string_view head, std::string_view intro, std::string_view entry_function);

inline constexpr std::string_view kContextOverflow = "Conversation is too long for this model's context window";

struct LocalShaderTask {
  std::string system_prompt;
  std::string first_request;  // with the example, for new shaders
  std::string plain_request;  // the description (or the change text) alone
  std::string kind_word;      // "generator" or "effect"
  std::string entry_function; // "shade" or "effect"
  std::string mode_word;      // "designing" or "changing"
};

struct LocalShaderReply {
  std::string name, knob_a, knob_b;
  std::string code;
  std::optional<float> bpm;
};

struct LocalShaderHooks {
  // One generation of at most `max_tokens` with the progress label shown; errors unchanged.
  std::function<Result<std::string>(std::span<const ChatMessage>, size_t max_tokens, const std::string& label)> generate;
  // The acceptance check: none when accepted, else the feedback text.
  std::function<std::optional<std::string>(const std::string& code)> check;
  std::function<void(const std::string&)> status;
};

inline constexpr size_t kLocalShaderTokens = 1400;
inline constexpr int kLocalShaderAttempts = 3;

// The attempt loop: generate, read the reply, check, feed back; the context-overflow fallbacks
// drop the last exchange, then the example. Ends with an accepted reply or one error text.
Result<LocalShaderReply> run_local_shader_attempts(const LocalShaderTask& task, const LocalShaderHooks& hooks);

}  // namespace kv

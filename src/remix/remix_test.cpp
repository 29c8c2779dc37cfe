// Remix: the generator's steps, the same clip from the same state, every drawn value inside its
// range over a thousand remixes, the effect rules by source kind, and the name suffix.
#include "remix/remix.h"

#include <gtest/gtest.h>

#include <set>

namespace kv {
namespace {

Clip plasma() { return library_entry_clip(BUILTIN_LIBRARY[2]); }

// The first effect is Blur and the rest are Invert. Neither is in REMIX_EFFECTS, so a redrawn list
// could not pass for the one that was kept.
Clip video_clip(std::size_t effects) {
  Clip clip = *Clip::from_path("/stage/loop.mp4");
  for (std::size_t i = 0; i < effects; ++i) clip.effects.push_back(Effect::of_kind(i == 0 ? EffectKind::Blur : EffectKind::Invert));
  return clip;
}

// Steps taken by one remix: 8 without effect draws.
std::size_t steps_between(std::uint64_t from, std::uint64_t to) {
  // Replays the generator on its own copy of the start state until it meets the end state; 1000
  // means it was not met within that many steps.
  for (std::size_t n = 0; n < 1000; ++n) {
    if (from == to) return n;
    remix_step(from);
  }
  return 1000;
}

TEST(Remix, SeedAndStepFollowXorshift64Star) {
  using namespace std::chrono;
  EXPECT_EQ(remix_seed(system_clock::time_point{}), 1ull ^ 0x9E3779B97F4A7C15ull);
  // A time before 1970 must give the same seed as time zero: both count as 1 before the mixing.
  EXPECT_EQ(remix_seed(system_clock::time_point{} - seconds(5)), 1ull ^ 0x9E3779B97F4A7C15ull);
  EXPECT_EQ(remix_seed(system_clock::time_point{} + seconds(2) + nanoseconds(7)), 2'000'000'007ull ^ 0x9E3779B97F4A7C15ull);
  std::uint64_t state = 1;
  const RemixStep step = remix_step(state);
  // The shifts are written out again instead of calling the code under test. From state 1 only the
  // left shift has an effect, giving 33554433 (2^25 + 1).
  std::uint64_t x = 1;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  EXPECT_EQ(state, x);
  EXPECT_EQ(step.product, x * 0x2545F4914F6CDD1Dull);
  EXPECT_EQ(step.value, float(step.product >> 40) / 16777216.0f);
}

TEST(Remix, SameStateSameClipAndTheInputStaysAsItWas) {
  const Clip input = plasma();
  std::uint64_t a = 0x1234, b = 0x1234;
  EXPECT_EQ(remix_clip(input, a), remix_clip(input, b));
  // Equal end states show that both remixes took the same steps, so whatever is drawn next agrees
  // too.
  EXPECT_EQ(a, b);
  EXPECT_EQ(input, plasma());
  std::uint64_t c = 77, d = 77;
  EXPECT_EQ(remix_random_library_entry(c), remix_random_library_entry(d));
  std::uint64_t e = 78;
  EXPECT_NE(remix_random_library_entry(e), remix_random_library_entry(d)) << "another state, another clip";
}

TEST(Remix, AThousandRemixesStayInsideEveryRange) {
  // Seeded from the clock, so each run sees other clips; the range checks have to hold for any
  // nonzero state.
  std::uint64_t state = remix_seed();
  std::set<EffectKind> kinds_seen;
  std::set<std::size_t> entries_seen;
  for (int i = 0; i < 1000; ++i) {
    // Even rounds draw a random shader entry and odd rounds remix one fixed clip, all on a single
    // running state.
    const Clip clip = i % 2 == 0 ? remix_random_library_entry(state) : remix_clip(plasma(), state);
    SCOPED_TRACE(clip.name);
    EXPECT_TRUE(clip.param_a >= 0.0f && clip.param_a < 1.0f);
    EXPECT_TRUE(clip.param_b >= 0.0f && clip.param_b < 1.0f);
    EXPECT_TRUE(clip.speed >= 0.5f && clip.speed <= 2.5f) << clip.speed;
    // hsv_colour returns v as its largest channel and p as its smallest, so the drawn ranges can
    // be checked from the colour alone.
    const float top = *std::max_element(clip.color.begin(), clip.color.end());
    const float bottom = *std::min_element(clip.color.begin(), clip.color.end());
    EXPECT_TRUE(top >= 0.85f && top < 1.0f) << top;  // v
    EXPECT_TRUE(bottom >= 0.0f && bottom <= top * 0.45f + 1e-6f) << bottom;  // v (1 - s), s >= 0.55
    ASSERT_TRUE(clip.effects.size() == 1 || clip.effects.size() == 2);
    if (clip.effects.size() == 2) {
      EXPECT_NE(clip.effects[0].kind, clip.effects[1].kind);
    }
    for (const Effect& effect : clip.effects) {
      const auto row = std::find_if(REMIX_EFFECTS.begin(), REMIX_EFFECTS.end(),
                                    [&](const RemixEffect& r) { return r.kind == effect.kind; });
      ASSERT_NE(row, REMIX_EFFECTS.end()) << int(effect.kind);
      EXPECT_TRUE(effect.amount >= row->min_amount && effect.amount <= row->max_amount) << effect.amount;
      EXPECT_TRUE(effect.param >= 0.0f && effect.param < 1.0f);
      EXPECT_TRUE(effect.enabled);
      EXPECT_FALSE(effect.custom);
      if (effect.kind == EffectKind::Mirror || effect.kind == EffectKind::Tile) {
        EXPECT_EQ(effect.amount, 1.0f);
      }
      kinds_seen.insert(effect.kind);
    }
    // " (remix " is eight characters long, so the number starts at open + 8; stoi stops at the
    // closing bracket.
    const std::size_t open = clip.name.rfind(" (remix ");
    ASSERT_NE(open, std::string::npos);
    const int k = std::stoi(clip.name.substr(open + 8));
    EXPECT_TRUE(k >= 1 && k <= 99) << k;
    if (i % 2 == 0) {
      ASSERT_EQ(clip.source.kind(), ClipSource::Kind::Shader);
      for (std::size_t e = 9; e < kBuiltinLibrarySize; ++e) {
        // Comparing the name together with the start of the suffix keeps an entry from matching
        // when its name is merely the beginning of another's.
        if (clip.name.starts_with(std::string(BUILTIN_LIBRARY[e].name) + " (remix")) entries_seen.insert(e);
      }
    }
  }
  // With one or two effects in each of 1000 clips, a row is expected over 50 times, so a missing
  // kind points to the drawing and hardly to chance.
  EXPECT_EQ(kinds_seen.size(), REMIX_EFFECTS.size()) << "every row gets drawn";
  // 500 draws from 119 shaders leave about two unseen on average, so a floor of 90 leaves wide
  // room for chance.
  EXPECT_GT(entries_seen.size(), 90u) << "the random entry comes from the whole shader pool";
  EXPECT_EQ(shader_entries().size(), 119u);
}

TEST(Remix, EffectsChangeOnlyWhereTheRulesSay) {
  struct Case {
    const char* what;
    Clip clip;
    bool keeps_effects;
  };
  // Starts with five effects, Blur among them twice. Ending with one or two shows that the old
  // list was cleared before drawing, not added to.
  Clip shader_with_five = library_entry_clip(BUILTIN_LIBRARY[9]);
  for (EffectKind kind : {EffectKind::Blur, EffectKind::Invert, EffectKind::Blur, EffectKind::Mirror, EffectKind::Tile}) {
    shader_with_five.effects.push_back(Effect::of_kind(kind));
  }
  Clip text_with_one = library_entry_clip(BUILTIN_LIBRARY[0]);
  // Strobe is not in REMIX_EFFECTS either, so remix could not have drawn it.
  text_with_one.effects.push_back(Effect::of_kind(EffectKind::Strobe));
  const Case cases[] = {
      {"video with two effects", video_clip(2), true},
      {"video without effects", video_clip(0), false},
      {"text with an effect", text_with_one, true},
      {"shader with five effects", shader_with_five, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Seeds start at 1 because a zero state would stay zero and every draw would be the same.
    for (std::uint64_t seed = 1; seed < 60; ++seed) {
      std::uint64_t state = seed;
      const Clip out = remix_clip(c.clip, state);
      if (c.keeps_effects) {
        EXPECT_EQ(out.effects, c.clip.effects);
        // Exactly eight steps also proves that no effect was drawn and thrown away, which
        // comparing the effects alone would miss.
        EXPECT_EQ(steps_between(seed, state), 8u) << "2 knobs, 3 colour, 2 speed, 1 name";
      } else {
        ASSERT_TRUE(out.effects.size() == 1 || out.effects.size() == 2);
        if (out.effects.size() == 2) {
          EXPECT_NE(out.effects[0].kind, out.effects[1].kind);
        }
        // One step decides the count and each effect takes four: row, amount, param and beat sync.
        // That makes at least 13 steps for one effect and 17 for two; it is a lower bound because
        // a kind drawn twice costs an extra step.
        EXPECT_GE(steps_between(seed, state), 8u + 1u + 4u * out.effects.size());
      }
    }
  }
}

TEST(Remix, TheNameSuffixNeverAccumulates) {
  struct Case {
    const char* name;
    const char* base;
  };
  // Covers text behind the suffix, spaces around the name, a name that is nothing but a suffix,
  // one without any, and one with two, where the cut must fall at the first.
  const Case cases[] = {{"Plasma (remix 12)", "Plasma"},
                        {" Neon  (remix 7) old", "Neon"},
                        {"  (remix 3)", ""},
                        {"Plain", "Plain"},
                        {"A (remix 1) (remix 2)", "A"}};
  for (const Case& c : cases) {
    Clip clip = plasma();
    clip.name = c.name;
    std::uint64_t state = 99;
    const Clip out = remix_clip(clip, state);
    const std::string prefix = std::string(c.base) + " (remix ";
    EXPECT_TRUE(out.name.starts_with(prefix)) << c.name << " -> " << out.name;
    // The search begins behind the expected prefix, so a hit would be a second suffix.
    EXPECT_EQ(out.name.find(" (remix ", prefix.size()), std::string::npos) << out.name;
    EXPECT_TRUE(out.name.ends_with(")"));
  }
}

}  // namespace
}  // namespace kv

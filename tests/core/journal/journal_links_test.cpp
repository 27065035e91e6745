#include "core/journal/journal_links.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include "journal_fixtures.h"

namespace quorvane {
namespace {

using namespace testing_journal;

const std::string kLowerID = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
const std::string kNote = "quorvane://note/" + kLowerID;
const std::string kRevision = revisionName(kEntryID);
const std::string kAttachment = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
const std::string kULID = "01HZY5V3M9K2QW8X7T6R5P4N3B";

Url url(const std::string& text) {
  auto parsed = Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : *Url::parse("https://example.invalid/");
}

TEST(JournalNoteLink, WritesLowerCaseAndReadsEitherCase) {
  EXPECT_EQ(JournalNoteLink::destination(kEntryID), kNote);
  struct Case {
    std::string text;
    bool names;
  };
  const Case cases[] = {
      {kNote, true},
      {"quorvane://note/6F9619FF-8B86-D011-B42D-00C04FC964FF", true},
      {"QUORVANE://note/" + kLowerID, false},
      {"quorvane://Note/" + kLowerID, false},
      {"quorvane://note:80/" + kLowerID, false},
      {"quorvane://user@note/" + kLowerID, false},
      {"quorvane://user:secret@note/" + kLowerID, false},
      {kNote + "?x=1", false},
      {kNote + "/extra", false},
      {"quorvane://note/" + kLowerID.substr(1), false},
      {"quorvane://note", false},
      {"quorvane://memo/" + kLowerID, false},
      {kNote + "#", false},
      {kNote + "#not-a-source", false},
      {kNote + "#" + kRevision + "/file/" + kAttachment, true},
      {kNote + "#" + revisionName(kOtherID) + "/file/" + kAttachment, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto target = JournalNoteLink::target(url(c.text));
    EXPECT_EQ(target.has_value(), c.names);
    if (target) {
      EXPECT_EQ(*target, kEntryID);
    }
  }
}

TEST(JournalMemoLink, ReadsOnlyCanonicalULIDs) {
  const MemoID memo = *MemoID::fromRawValue(kULID);
  EXPECT_EQ(JournalMemoLink::destination(memo), "quorvane://memo/" + kULID);
  EXPECT_EQ(JournalMemoLink::target(url("quorvane://memo/" + kULID)), memo);
  std::string lower = kULID;
  for (char& c : lower) c = static_cast<char>(tolower(c));
  for (const std::string& text : {"quorvane://memo/" + lower, "quorvane://memo/" + kULID + "#x",
                                  "quorvane://memo/" + kULID + "?x", "quorvane://memo:1/" + kULID,
                                  "quorvane://u@memo/" + kULID, "quorvane://memo/" + kULID + "A",
                                  "quorvane://memo/" + kULID.substr(1), "quorvane://note/" + kULID,
                                  "other://memo/" + kULID}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(JournalMemoLink::target(url(text)));
  }
}

TEST(JournalSourceLink, ReadsAndWritesPositions) {
  struct Case {
    std::string fragment;
    std::optional<std::string> canonical;  // nothing: not a source link
  };
  const std::string file = kRevision + "/file/" + kAttachment;
  const std::string audio = kRevision + "/audio/";
  std::string upperAttachment = kAttachment;
  for (char& c : upperAttachment) c = static_cast<char>(toupper(c));
  const Case cases[] = {
      {file, file},
      {file + "/1", file + "/1"},
      {file + "/100000", file + "/100000"},
      {file + "/+5", file + "/5"},
      {file + "/0005", file + "/5"},
      {file + "/0", std::nullopt},
      {file + "/100001", std::nullopt},
      {file + "/-1", std::nullopt},
      {file + "/5a", std::nullopt},
      {file + "/", std::nullopt},
      {file + "/99999999999999999999999", std::nullopt},
      {kRevision + "/file/" + upperAttachment, file},
      {kRevision + "/file//1", std::nullopt},
      {kRevision + "/file/" + kAttachment + "/1/2", std::nullopt},
      {audio + "12", audio + "12.0"},
      {audio + "12.5", audio + "12.5"},
      {audio + "1200", audio + "1200.0"},
      {audio + "0", audio + "0.0"},
      {audio + "0.00001", audio + "1e-05"},
      {audio + "1e-5", audio + "1e-05"},
      {audio + "0.0001", audio + "0.0001"},
      {audio + "+3", audio + "3.0"},
      {audio + "1200.5", std::nullopt},
      {audio + "-1", std::nullopt},
      {audio + "nan", std::nullopt},
      {audio + "inf", std::nullopt},
      {audio + "%201", std::nullopt},
      {audio + "1x", std::nullopt},
      {audio + "", std::nullopt},
      {audio + "3/4", std::nullopt},
      {kRevision + "/video/3", std::nullopt},
      {kRevision, std::nullopt},
      {revisionName(kEntryID, 'A') + "/audio/3", std::nullopt},
      {revisionName(kOtherID) + "/audio/3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fragment);
    const auto link = JournalSourceLink::fromURL(url(kNote + "#" + c.fragment));
    ASSERT_EQ(link.has_value(), c.canonical.has_value());
    if (!link) continue;
    EXPECT_EQ(link->destination(), kNote + "#" + *c.canonical);
    EXPECT_EQ(link->id(), link->destination());
    EXPECT_EQ(link->revision().directory(), "");
    EXPECT_EQ(JournalSourceLink::fromURL(url(link->destination())), link);
  }
}

TEST(JournalSourceLink, WrittenSecondsReadBackAsTheSameDouble) {
  struct Case {
    double seconds;
    const char* text;
  };
  for (const Case& c : {Case{12, "12.0"}, Case{12.5, "12.5"}, Case{1200, "1200.0"}, Case{0.00001, "1e-05"},
                        Case{0, "0.0"}, Case{0.0001, "0.0001"}, Case{0.1 + 0.2, "0.30000000000000004"},
                        Case{1.5e-7, "1.5e-07"}, Case{5e-324, "5e-324"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(journalAudioSecondsText(c.seconds), c.text);
    const JournalSourceLink link(JournalEntryFile(kRevision, "journal/" + kLowerID), JournalSourceLink::Audio{c.seconds});
    const auto back = JournalSourceLink::fromURL(url(link.destination()));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::get<JournalSourceLink::Audio>(back->position()).seconds, c.seconds);
    EXPECT_EQ(back->revision().directory(), "");  // the folder is not part of a link
    EXPECT_NE(*back, link);
  }
}

TEST(JournalLinkedContent, CaseAndPayloadDecideEquality) {
  const auto note = JournalLinkedContent::note(kEntryID);
  const auto memo = JournalLinkedContent::memo(*MemoID::fromRawValue(kULID));
  EXPECT_NE(note, memo);
  EXPECT_EQ(note, JournalLinkedContent::note(kEntryID));
  EXPECT_NE(note, JournalLinkedContent::note(kOtherID));
  std::unordered_set<JournalLinkedContent> set{note, memo, JournalLinkedContent::note(kEntryID)};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace quorvane

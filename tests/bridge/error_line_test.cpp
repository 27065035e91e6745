// The wording of errors that carry no user text, for the kinds no request of the black-box tests
// can provoke on demand (server answers, calendar documents, stray exceptions), and the escaping
// that keeps any value on one line.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>

#include "bridge/error_line.h"
#include "core/calendar/icalendar_error.h"
#include "core/common/error.h"
#include "core/common/file_system.h"
#include "core/common/utf8.h"
#include "core/http/sync_error.h"
#include "core/journal/journal_entry_error.h"
#include "core/memos/memo_store.h"
#include "core/remote/xml_parse_error.h"
#include "core/vault/memo_id.h"

namespace quorvane {
namespace {

std::string lineOf(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (const std::exception& error) {
    return errorLine(error);
  }
  ADD_FAILURE() << "nothing thrown";
  return "";
}

bool isOneLine(const std::string& line) {
  return isValidUTF8(line) &&
         std::none_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

TEST(ErrorLine, EachKindOfErrorHasItsFrenchLine) {
  const MemoID memo = *MemoID::fromRawValue("01HZZZZZZZZZZZZZZZZZZZZZZZ");
  const struct {
    std::function<void()> thrower;
    std::string line;
  } cases[] = {
      {[] { throw FileSystemError("rename", "/v/a", EEXIST); },
       "Impossible de renommer « /v/a » : un fichier existe déjà à cet emplacement."},
      {[] { throw FileSystemError("fsync", "/v/a", EIO); }, "Impossible d’enregistrer sur le disque « /v/a » : erreur d’entrée-sortie."},
      {[] { throw FileSystemError("open", "/v/a", EACCES); }, "Impossible d’ouvrir « /v/a » : permission refusée."},
      {[] { throw FileSystemError("write", "/v/a", EDQUOT); }, "Impossible d’écrire « /v/a » : quota de disque dépassé."},
      {[] { throw FileSystemError("read", "/v/a", EFBIG); }, "Impossible de lire « /v/a » : fichier trop volumineux."},
      {[] { throw FileSystemError("splice", "/v/a", 4242); }, "Impossible d’accéder à « /v/a » : erreur système 4242."},
      {[] { throw std::filesystem::filesystem_error("x", "/v/b", std::make_error_code(std::errc::permission_denied)); },
       "Impossible d’accéder à « /v/b » : permission refusée."},
      {[] { throw std::system_error(std::make_error_code(std::errc::too_many_files_open)); },
       "Erreur du système : trop de fichiers ouverts."},
      {[] { throw XMLParseError::mismatchedTag("d:href", "d:prop"); },
       "Le serveur a renvoyé une réponse XML illisible : balise « d:prop » au lieu de « d:href »."},
      {[] { throw XMLParseError::unexpectedEnd("commentaire non terminé"); },
       "Le serveur a renvoyé une réponse XML illisible : commentaire non terminé."},
      {[] { throw XMLParseError::notUTF8(); }, "Le serveur a renvoyé une réponse XML illisible : le texte n’est pas en UTF-8."},
      {[] { throw ICalendarError::tooLarge(2000000); }, "Document iCalendar trop volumineux (2000000 octets)."},
      {[] { throw ICalendarError::unresolvedTimeZone("Mars/Olympus"); }, "Fuseau horaire inconnu : « Mars/Olympus »."},
      {[] { throw JournalEntryError::tooLarge(); }, "Élément du journal vide ou trop volumineux."},
      {[&] { throw MemoStoreError::notFound(memo); }, "Souvenir « 01HZZZZZZZZZZZZZZZZZZZZZZZ » introuvable."},
      {[] { throw std::bad_alloc(); }, "Mémoire insuffisante pour terminer la requête."},
      {[] { throw std::out_of_range("vector::_M_range_check"); }, "Erreur inattendue : vector::_M_range_check."},
      // The remote layer's descriptions are kept as they are worded where they are built.
      {[] { throw SyncError::malformedResponse("capacités : JSON illisible"); },
       "malformedResponse(\"capacités : JSON illisible\")"},
      // A user text is the line, byte for byte.
      {[] { throw BridgeError("Le dossier « .quorvane » du coffre est un lien symbolique. Ce coffre ne peut pas être ouvert."); },
       "Le dossier « .quorvane » du coffre est un lien symbolique. Ce coffre ne peut pas être ouvert."},
  };
  for (const auto& c : cases) {
    const std::string line = lineOf(c.thrower);
    EXPECT_EQ(line, c.line);
    EXPECT_TRUE(isOneLine(line)) << line;
  }
  EXPECT_EQ(unknownErrorLine(), "Erreur inattendue.");
}

TEST(ErrorLine, DecodingErrorsSayWhereTheDocumentStopsMakingSense) {
  const auto failure = [](std::string_view bytes, const std::function<void(const json::Reader&)>& read) {
    try {
      const json::Value value = json::parse(bytes);
      read(json::Reader(value));
    } catch (const json::DecodingError& error) {
      return std::make_pair(errorLine(error), unreadableRequestLine(error));
    }
    ADD_FAILURE() << bytes;
    return std::make_pair(std::string(), std::string());
  };
  const auto member = [](const char* path) {
    return [path](const json::Reader& reader) { reader.member(path).member("account").uuid(); };
  };
  const struct {
    std::string bytes;
    std::function<void(const json::Reader&)> read;
    std::string detail;
  } cases[] = {
      {R"({"network":{"account":"pas un uuid"}})", member("network"), "valeur invalide à « network.account »."},
      {R"({"network":{}})", member("network"), "élément « network.account » manquant."},
      {R"({})", member("network"), "élément « network » manquant."},
      {R"({"network":{"account":null}})", member("network"), "valeur absente à « network.account »."},
      {R"({"network":{"account":7}})", member("network"), "valeur d’un type inattendu à « network.account »."},
      {R"([1])", member("network"), "valeur d’un type inattendu à la racine du document."},
      {"{\"a\":\n  tru", member("network"), "ce n’est pas du JSON valide (ligne 2, colonne 6)."},
      {std::string("{}\0", 3), member("network"), "octet nul dans le texte."},
      {std::string(300, '['), member("network"), "imbrication trop profonde."},
  };
  for (const auto& c : cases) {
    const auto [file, request] = failure(c.bytes, c.read);
    EXPECT_EQ(file, "Fichier illisible : " + c.detail);
    EXPECT_EQ(request, "Requête illisible : " + c.detail);
  }
  try {
    json::Reader(json::parse("{}")).member("createdAt");
  } catch (const json::DecodingError& error) {
    EXPECT_EQ(unreadableFileLine("/v/.quorvane/vault.json", error),
              "Fichier « /v/.quorvane/vault.json » illisible : élément « createdAt » manquant.");
  }
}

TEST(ErrorLine, ValuesAreEscapedSoTheLineStaysOneLine) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"Coffre – « été » ’", "Coffre – « été » ’"},  // French text and its typography pass as they are
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("a\0b", 3), "a\\0b"},
      {"\x1B[2J\x7F", "\\u{1B}[2J\\u{7F}"},
      {"\xC2\x85\xC2\x9F", "\\u{85}\\u{9F}"},                   // C1 controls, NEL included
      {"\xE2\x80\xA8\xE2\x80\xA9", "\\u{2028}\\u{2029}"},       // line and paragraph separators
      {"\xFF\xC3(\xE2\x80", "\\x{FF}\\x{C3}(\\x{E2}\\x{80}"},   // bytes that are not UTF-8
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                          // a real U+FFFD stays
  };
  for (const auto& c : cases) EXPECT_EQ(oneLine(c.text), c.shown);

  // Whatever the operation, path or error number, and whatever a user text holds.
  EXPECT_EQ(lineOf([] { throw FileSystemError("create folder", "/v/a\nb\xFF", ENAMETOOLONG); }),
            "Impossible de créer le dossier « /v/a\\nb\\x{FF} » : nom trop long.");
  EXPECT_EQ(lineOf([] { throw BridgeError("Le serveur a répondu HTTP 404 pendant l’opération « x\ny »."); }),
            "Le serveur a répondu HTTP 404 pendant l’opération « x\\ny ».");
  EXPECT_EQ(lineOf([] { throw std::runtime_error(std::string("deux\nlignes\0", 12)); }),
            "Erreur inattendue : deux\\nlignes.");
  for (int code = 0; code < 200; ++code) {
    const std::string line = lineOf([code] { throw FileSystemError("copy", "/v/\x01", code); });
    EXPECT_TRUE(isOneLine(line)) << code << ": " << line;
  }
}

}  // namespace
}  // namespace quorvane

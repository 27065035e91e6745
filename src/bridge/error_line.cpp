/*
 * Turns an exception into one French sentence in two stages: wording chooses the sentence by
 * testing the exception's dynamic type against a fixed sequence, leaving the detail of many kinds
 * to helpers, and oneLine then escapes whatever would break the line. The sequence matters,
 * because the first test that matches decides: an error's own user text comes first, the general
 * Error fallback after the specific kinds, the standard library's exceptions last. Decoding
 * failures share decodingDetail, whether they arrive through errorLine or through the functions
 * that name the request or a file. Nothing is kept between calls.
 */
#include "bridge/error_line.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>

#include "core/agenda/calendar_outbox.h"
#include "core/calendar/caldav_responses.h"
#include "core/calendar/icalendar_error.h"
#include "core/common/cancellation.h"
#include "core/common/file_system.h"
#include "core/common/utf8.h"
#include "core/http/sync_error.h"
#include "core/journal/journal_entry_error.h"
#include "core/memos/memo_store.h"
#include "core/memos/metadata_merge.h"
#include "core/memos/vault_exporter.h"
#include "core/remote/xml_parse_error.h"
#include "core/vault/vault_settings.h"

namespace quorvane {
namespace {

constexpr const char* kUnexpected = "Erreur inattendue";

std::string guillemets(std::string_view text) { return "« " + std::string(text) + " »"; }

// What the system refused, by error number; the numbers a user can meet get a phrase of their
// own, the rest their number, which still tells a support request what happened.
std::string refusal(int code) {
  // The phrases start in lower case and have no full stop, because fileSystemLine and wording put
  // them after a colon and close the sentence themselves.
  switch (code) {
    case ENOSPC: return "plus d’espace libre sur le disque";
    case EDQUOT: return "quota de disque dépassé";
    case EROFS: return "système de fichiers en lecture seule";
    case EACCES:
    case EPERM: return "permission refusée";
    case ENAMETOOLONG: return "nom trop long";
    case EEXIST: return "un fichier existe déjà à cet emplacement";
    case EIO: return "erreur d’entrée-sortie";
    case ENOTDIR: return "un élément du chemin n’est pas un dossier";
    case ENOENT: return "fichier ou dossier introuvable";
    case EISDIR: return "c’est un dossier";
    case ENOTEMPTY: return "le dossier n’est pas vide";
    case ELOOP: return "lien symbolique non suivi";
    case EMFILE:
    case ENFILE: return "trop de fichiers ouverts";
    case ENOMEM: return "mémoire insuffisante";
    case EXDEV: return "les deux emplacements sont sur des systèmes de fichiers différents";
    case EFBIG: return "fichier trop volumineux";
    case EBUSY:
    case ETXTBSY: return "fichier ou dossier occupé";
    case EINVAL: return "opération impossible sur cet élément";
    case EPIPE: return "le destinataire a fermé la communication";
    // On Linux EWOULDBLOCK has the value of EAGAIN, and ENOTSUP that of EOPNOTSUPP below, so a
    // label for either twin would be a duplicate case and would not compile.
    case EAGAIN: return "ressource momentanément indisponible";
    case EOPNOTSUPP:
    case ENOSYS: return "opération non prise en charge par le système de fichiers";
    case ESTALE: return "fichier réseau périmé";
    case ETIMEDOUT: return "délai dépassé";
    case ENXIO:
    case ENODEV: return "périphérique introuvable";
    default: return "erreur système " + std::to_string(code);
  }
}

// The infinitive of each operation the file-system seam and its callers name, with its
// preposition elided as French wants it.
const char* attempt(std::string_view operation) {
  struct Phrase {
    std::string_view operation;
    const char* french;
  };
  static constexpr Phrase phrases[] = {
      {"read", "de lire"},
      {"read from", "de lire"},
      {"stat", "d’examiner"},
      {"open", "d’ouvrir"},
      {"open folder", "d’ouvrir le dossier"},
      {"list", "de lister le dossier"},
      {"rename", "de renommer"},
      {"create", "de créer"},
      {"create folder", "de créer le dossier"},
      {"write", "d’écrire"},
      {"write headers to", "d’écrire les en-têtes pour"},
      {"copy", "de copier"},
      {"remove", "de supprimer"},
      {"resolve", "de résoudre le chemin"},
      {"fsync", "d’enregistrer sur le disque"},
      {"syncfs", "d’enregistrer sur le disque"},
      {"chmod", "de changer les droits de"},
      {"flock", "de verrouiller"},
      {"getcwd", "de déterminer le dossier de travail pour"},
      {"start", "de lancer"},
      {"wait for", "d’attendre"},
      {"poll", "d’attendre"},
      {"pipe", "d’ouvrir un tube vers"},
      {"mkfifo", "de créer le tube"},
  };
  // Operations are compared whole, so "open folder" is never taken for "open" and the order of the
  // rows does not matter.
  for (const Phrase& phrase : phrases) {
    if (phrase.operation == operation) return phrase.french;
  }
  // Null makes fileSystemLine use its general verb, so an operation without a row here still gives
  // a complete sentence.
  return nullptr;
}

// With "d’ouvrir", the path /a/b and ENOENT this gives "Impossible d’ouvrir « /a/b » : fichier ou
// dossier introuvable." An empty path is left out together with its quotation marks.
std::string fileSystemLine(const char* verb, const std::filesystem::path& path, int code) {
  std::string line = std::string("Impossible ") + (verb ? verb : "d’accéder à");
  if (!path.empty()) line += " " + guillemets(path.string());
  return line + " : " + refusal(code) + ".";
}

// Where in a document a decoding stopped: its member path, or the document itself.
std::string at(const std::string& codingPath) {
  return codingPath.empty() ? "à la racine du document" : "à " + guillemets(codingPath);
}

// The key the reader missed, as its message names it (no value for the key "…").
std::string missingKey(const std::string& message) {
  // Searching from both ends keeps a key that itself holds quotation marks in one piece. A message
  // with a single mark gives the same position twice, which the test below turns into an empty
  // key.
  const size_t open = message.find('"');
  const size_t close = message.rfind('"');
  if (open == std::string::npos || close <= open) return {};
  return message.substr(open + 1, close - open - 1);
}

// The parser's own position of a syntax error, as "ligne 3, colonne 7".
std::string position(const std::string& message) {
  const size_t line = message.find("at line ");
  // When "at line " is absent this search starts at npos and finds nothing, so both results can be
  // tested together afterwards. When both are found the column lies at least 8 characters after
  // the line, and the length computed below cannot wrap around.
  const size_t column = message.find(", column ", line);
  if (line == std::string::npos || column == std::string::npos) return {};
  const std::string lineNumber = message.substr(line + 8, column - line - 8);
  size_t end = column + 9;
  while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
  const std::string columnNumber = message.substr(column + 9, end - column - 9);
  // The line number was cut out by its surroundings, not by a digit scan, so its characters still
  // have to be checked; the column can only be digits or empty.
  if (lineNumber.empty() || columnNumber.empty() || lineNumber.find_first_not_of("0123456789") != std::string::npos) {
    return {};
  }
  return "ligne " + lineNumber + ", colonne " + columnNumber;
}

std::string decodingDetail(const json::DecodingError& error) {
  const std::string& path = error.codingPath();
  switch (error.kind()) {
    case json::DecodingError::Kind::keyNotFound: {
      const std::string key = missingKey(error.message());
      // The dot goes in only between two non-empty parts: path "a.b" and key "c" give "a.b.c",
      // while an empty path gives "c". With both empty the sentence names no member.
      const std::string member = path.empty() || key.empty() ? path + key : path + "." + key;
      return member.empty() ? "élément manquant" : "élément " + guillemets(member) + " manquant";
    }
    case json::DecodingError::Kind::valueNotFound: return "valeur absente " + at(path);
    case json::DecodingError::Kind::typeMismatch: return "valeur d’un type inattendu " + at(path);
    case json::DecodingError::Kind::dataCorrupted: break;
  }
  // Corrupted data with a member path is described by that place alone; the message is looked at
  // only for a failure at the root.
  if (!path.empty()) return "valeur invalide " + at(path);
  const std::string& message = error.message();
  // These tests depend on the decoder's English wording. If one of its messages changes, nothing
  // fails to compile: the sentence just falls back to the general "contenu invalide".
  if (message.find("nests deeper") != std::string::npos) return "imbrication trop profonde";
  if (message.find("NUL byte") != std::string::npos) return "octet nul dans le texte";
  if (message.find("not valid JSON") != std::string::npos) {
    const std::string where = position(message);
    return where.empty() ? "ce n’est pas du JSON valide" : "ce n’est pas du JSON valide (" + where + ")";
  }
  return "contenu invalide";
}

// Like decodingDetail, gives a fragment without a full stop for wording to place after a colon.
std::string xmlDetail(const XMLParseError& error) {
  switch (error.errorCase()) {
    case XMLParseError::Case::unexpectedEnd:
    case XMLParseError::Case::malformed: return error.phrase();
    case XMLParseError::Case::mismatchedTag:
      return "balise " + guillemets(error.found()) + " au lieu de " + guillemets(error.expected());
    case XMLParseError::Case::notUTF8: return "le texte n’est pas en UTF-8";
    case XMLParseError::Case::noRootElement: return "aucun élément racine";
  }
  return "contenu invalide";
}

// Gives a whole sentence with its full stop, as do memoStoreLine, calendarLine and discoveryLine,
// so wording returns their results as they are.
std::string journalLine(JournalEntryError::Case errorCase) {
  switch (errorCase) {
    case JournalEntryError::Case::invalidEntry: return "Élément du journal invalide.";
    case JournalEntryError::Case::invalidPhoto: return "Photo invalide : une image JPEG de taille acceptée est attendue.";
    case JournalEntryError::Case::invalidFilename: return "Nom de fichier du journal invalide.";
    case JournalEntryError::Case::checksumMismatch:
      return "Fichier du journal endommagé : son contenu ne correspond pas à son empreinte.";
    case JournalEntryError::Case::tooLarge: return "Élément du journal vide ou trop volumineux.";
    case JournalEntryError::Case::configurationUnreadable: return "Configuration du journal illisible.";
  }
  // Reached only by a value outside the cases listed. As the switch has no default label, a
  // compiler that checks enum switches can still report a case added later.
  return "Élément du journal invalide.";
}

std::string memoStoreLine(const MemoStoreError& error) {
  // The identifier is optional and must be tested before it is read; the sentence for a missing
  // audio file uses the path instead.
  const std::string id = error.id() ? error.id()->rawValue() : "";
  switch (error.errorCase()) {
    case MemoStoreError::Case::duplicate: return "Le souvenir " + guillemets(id) + " existe déjà.";
    case MemoStoreError::Case::notFound: return "Souvenir " + guillemets(id) + " introuvable.";
    case MemoStoreError::Case::audioFileMissing: return "Fichier audio introuvable : " + guillemets(error.path().string()) + ".";
  }
  return "Souvenir introuvable.";
}

std::string calendarLine(const ICalendarError& error) {
  switch (error.errorCase()) {
    case ICalendarError::Case::tooLarge:
      return "Document iCalendar trop volumineux (" + std::to_string(error.octets()) + " octets).";
    // Here the error's text is a description that continues the sentence, so it stays unquoted; in
    // the next case it is a name, so it is quoted.
    case ICalendarError::Case::malformed: return "Document iCalendar illisible : " + error.text() + ".";
    case ICalendarError::Case::unresolvedTimeZone: return "Fuseau horaire inconnu : " + guillemets(error.text()) + ".";
  }
  return "Document iCalendar illisible.";
}

std::string discoveryLine(CalDAVResponses::DiscoveryError::Case errorCase) {
  switch (errorCase) {
    case CalDAVResponses::DiscoveryError::Case::noPrincipal: return "Le serveur CalDAV n’indique pas le compte de l’utilisateur.";
    case CalDAVResponses::DiscoveryError::Case::noCalendarHome: return "Le serveur CalDAV n’indique pas de dossier d’agendas.";
    case CalDAVResponses::DiscoveryError::Case::noCollection: return "Aucun agenda trouvé sur le serveur CalDAV.";
  }
  return "Aucun agenda trouvé sur le serveur CalDAV.";
}

// The error number behind a standard library error, when it comes from the system.
std::optional<int> systemCode(const std::error_code& code) {
  // A number has a meaning only within its category, and refusal reads errno values. The stream
  // category's std::io_errc::stream, for one, is 1, which would come out as EPERM and its
  // "permission refusée".
  if (code.category() != std::generic_category() && code.category() != std::system_category()) return std::nullopt;
  return code.value();
}

// The French sentence before escaping; the line feed and the raw bytes are dealt with once, on
// the whole sentence, so no case can forget them.
std::string wording(const std::exception& error) {
  if (const auto* known = dynamic_cast<const Error*>(&error)) {
    // The user text is optional: an Error without one goes on to the tests by kind, and one that
    // has it never reaches them.
    if (auto text = known->userText()) return *std::move(text);
  }
  if (const auto* e = dynamic_cast<const FileSystemError*>(&error)) {
    return fileSystemLine(attempt(e->operation()), e->path(), e->code());
  }
  // The request and vault.json are named by the process entry; every other document that fails to
  // decode is a file the request read.
  if (const auto* e = dynamic_cast<const json::DecodingError*>(&error)) return "Fichier illisible : " + decodingDetail(*e) + ".";
  if (dynamic_cast<const json::EncodingError*>(&error)) return "Impossible d’écrire ces données en JSON.";
  // The remote layer's plain descriptions are worded where they are built, already on one line.
  if (const auto* e = dynamic_cast<const SyncError*>(&error)) return e->plainDescription();
  if (const auto* e = dynamic_cast<const XMLParseError*>(&error)) {
    return "Le serveur a renvoyé une réponse XML illisible : " + xmlDetail(*e) + ".";
  }
  if (const auto* e = dynamic_cast<const JournalEntryError*>(&error)) return journalLine(e->errorCase());
  if (const auto* e = dynamic_cast<const MemoStoreError*>(&error)) return memoStoreLine(*e);
  if (const auto* e = dynamic_cast<const ICalendarError*>(&error)) return calendarLine(*e);
  if (const auto* e = dynamic_cast<const CalDAVResponses::DiscoveryError*>(&error)) return discoveryLine(e->errorCase());
  if (const auto* e = dynamic_cast<const CalendarOutboxError*>(&error)) {
    return "Les modifications d’agenda en attente sont d’une version inconnue (" + std::to_string(e->version()) + ").";
  }
  if (dynamic_cast<const CancellationError*>(&error) || dynamic_cast<const VaultExporter::Cancelled*>(&error)) {
    return "Opération annulée.";
  }
  if (const auto* e = dynamic_cast<const VaultExporter::FailureReason*>(&error)) {
    // Every reason other than audioMissing is worded as an unreadable memo with its text,
    // including any added later.
    return e->reasonCase() == VaultExporter::FailureReason::Case::audioMissing ? "Fichier audio manquant."
                                                                                : "Souvenir illisible : " + e->text() + ".";
  }
  if (dynamic_cast<const VaultFilesMerge::MergeError*>(&error)) return "Les réglages de deux coffres différents ne se fusionnent pas.";
  if (dynamic_cast<const MetadataMerge::MergeError*>(&error)) return "Deux versions d’un souvenir divergent et ne se fusionnent pas.";
  // Matches whatever derives from Error, so a specific kind derived from it must be tested above
  // this line or its own sentence is never used.
  if (const auto* e = dynamic_cast<const Error*>(&error)) return std::string(kUnexpected) + " : " + e->plainDescription() + ".";

  // Copying the constant into a string can itself need memory, so std::bad_alloc may be thrown
  // again from here.
  if (dynamic_cast<const std::bad_alloc*>(&error)) return std::string(outOfMemoryLine);
  // filesystem_error derives from system_error, so it has to be tested first or the path would be
  // lost. It has no accessor for the operation, hence the null verb, and only its first path is
  // named. A code from another category is worded as EIO.
  if (const auto* e = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    return fileSystemLine(nullptr, e->path1(), systemCode(e->code()).value_or(EIO));
  }
  if (const auto* e = dynamic_cast<const std::system_error*>(&error)) {
    // A code from another category goes on to the last line, which quotes what() instead of a
    // misread number.
    if (const auto code = systemCode(e->code())) return "Erreur du système : " + refusal(*code) + ".";
  }
  return std::string(kUnexpected) + " : " + error.what() + ".";
}

void escape(std::string& out, const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

}  // namespace

std::string errorLine(const std::exception& error) { return oneLine(wording(error)); }

std::string unknownErrorLine() { return std::string(kUnexpected) + "."; }

// Goes round wording, so the error's own user text is not consulted and the sentence always says
// that it was the request that could not be read.
std::string unreadableRequestLine(const json::DecodingError& error) {
  return oneLine("Requête illisible : " + decodingDetail(error) + ".");
}

std::string unreadableFileLine(const std::filesystem::path& file, const json::DecodingError& error) {
  return oneLine("Fichier " + guillemets(file.string()) + " illisible : " + decodingDetail(error) + ".");
}

std::string oneLine(std::string_view text) {
  std::string out;
  // Exactly enough when nothing is escaped; each escape is longer than the bytes it replaces, so
  // the string may grow beyond it.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto [codePoint, length] = decodeUTF8(text, i);
    // The length tells a byte that did not decode from a real U+FFFD in the text, which takes
    // three bytes in UTF-8 and is copied like any other character.
    if (codePoint == U'\uFFFD' && length == 1) {
      // The cast matters where char is signed: without it the byte FF would widen to FFFFFFFF
      // instead of being written as "\x{FF}".
      escape(out, "\\x{%02X}", static_cast<unsigned char>(text[i]));
    } else if (codePoint == '\n') {
      out += "\\n";
    } else if (codePoint == '\r') {
      out += "\\r";
    } else if (codePoint == '\t') {
      out += "\\t";
    } else if (codePoint == 0) {
      out += "\\0";
    } else if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x2028 ||
               codePoint == 0x2029) {
      escape(out, "\\u{%X}", static_cast<unsigned>(codePoint));
    } else {
      // Copies the original bytes without encoding them again. A backslash is copied too, so a
      // line already escaped passes through unchanged, but the escapes cannot be told from the
      // same characters typed in the text.
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace quorvane

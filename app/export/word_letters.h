#pragma once

// Our side of Word: what runs on the Word worker against a WordCom, for the import and for the
// fill on send. Only JSON text goes in and comes out.
//
// Rules of the letters:
// - The patient: a bookmark or content control named "nuvra_patient" holds the identifier as the
//   system writes it ("Surname | Given | 1.2.1960"); without it the three named "nuvra_last_name",
//   "nuvra_first_name" and "nuvra_date_of_birth" (the last optional) are joined with " | ".
// - Import: a template's signature matches a letter when every fragment occurs in the letter's
//   text as plain text (compared as written, never as a pattern) and every heading is the trimmed
//   text of a heading paragraph. The first matching template in the request's order wins; a
//   template without a signature never matches. One letter with a patient is the candidate; of
//   several, the only one with a template is, else they all are (with "ambiguous_documents" when
//   they cannot be told apart). No letter open: "no_word"; letters without a patient:
//   "patient_not_found" when one matched a template, else "template_not_found".
// - Apply: the patient's letter is the one open letter whose patient has the payload's last and
//   first name (and date of birth when given), compared ignoring case; none "patient_not_found",
//   several "ambiguous_documents". Then in order: protected view "protected_view", read-only
//   "read_only", editing protection "protected", tracked revisions "track_revisions", and the
//   document variable "nuvra_template_fingerprint" unequal to the map's fingerprint
//   "fingerprint_mismatch".
// - A section (a gap's category) with a heading in "sections" is the text after the first heading
//   paragraph of that text up to the next heading of the same or a higher level; a missing heading
//   makes it "heading_not_found" and its gaps are skipped. With a template body in
//   "section_bodies", a section whose text (trimmed, line ends as "\n") differs is "modified",
//   else "unchanged". A section whose outgoing text is empty is listed in "outgoing_empty".
// - Gaps by kind: "bookmark" and "content_control" are the bookmark or control named
//   "nuvra_gap_<gap_ordinal>"; "text" is the gap's original text as plain text within its
//   section, not taken by an earlier gap; any other kind is skipped. A category's text goes into
//   its first gap that is found; its further gaps are skipped. A "modified" section that is filled
//   (the doctor allowed it) and whose gap is gone has its whole text under the heading replaced.
// - The guarded pass answers conflict, changing nothing, when a section that would be filled is
//   "modified"; "section_states" then lists every section in the order of the gaps. Deselected
//   sections are left as they are. The fill is one undo record: a failure in it undoes the record
//   ("rolledBack", or "failed" when the undo fails too). Nothing filled is "noFills".
// - A failure of Word's kind answers its code; any other failure answers "unexpected".

#include "platform/word_com.h"

#include <QByteArray>

#include <expected>

namespace nuvra {

// The request is the JSON array of WordTemplateInfo. A failure of Word's kind becomes the answer
// {"error": code}; any other failure is passed out.
std::expected<QByteArray, WordFailure> runWordImport(WordCom& word, const QByteArray& request);

// The payload of one apply pass; the answer is always a WordTemplateApplyResult.
QByteArray runWordApply(WordCom& word, const QByteArray& payload);

}  // namespace nuvra

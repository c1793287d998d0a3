/*
 * Carries out the "user" subcommands of vyrctl. A command checks its name, attributes and password
 * first, then has the context read the target, and only then uses the link, so wrong usage ends
 * before anything is sent. The commands that write a record fetch it first and hand the same
 * CUserCommands object to StoreUser, because the refusal of a record changed in between rests on
 * what that object read. The helpers that return int have already reported a problem when the
 * result is not 0, so the caller hands that code back at once.
 */
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <ostream>

#include "common/LinkCodec.h"
#include "common/Text.h"
#include "tool/core/FieldChecks.h"
#include "tool/core/UserCommands.h"
#include "tool/ctl/CtlCommands.h"

namespace vyr::ctl {

namespace {

// The password of a user, as ReadHiddenInput reads it, checked for what the link and the
// user file carry.
int ReadPassword(CContext& ctx, const std::string& name, bool fromInput, std::string* password,
                 bool* given) {
  if (int rc = ReadHiddenInput(ctx, "Password for " + name + ": ", "password", fromInput, password,
                               given)) {
    return rc;
  }
  // No password given is no error here: the caller learns it from *given, and "user change" then
  // keeps the stored password.
  if (!*given) return kCtlSuccess;
  // UncarriedReason gives empty text for a value that can travel, otherwise the words that end the
  // message.
  const std::string reason = UncarriedReason(CarriedField::Password, *password);
  if (!reason.empty()) return Refuse(ctx, "the password", reason);
  return kCtlSuccess;
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The attribute lines of a record as CUserCommands holds them (CR LF between lines).
Attributes SplitAttributes(const std::string& text) {
  Attributes attributes;
  for (const std::string& line : SplitTokens(text, "\r\n")) {
    // The first "=" ends the name, so a value may hold more of them: "a=b=c" becomes the name "a"
    // and the value "b=c".
    const size_t eq = line.find('=');
    // Without any "=" eq is npos, and substr(0, npos) takes the whole line as the name, with an
    // empty value.
    attributes.emplace_back(line.substr(0, eq),
                            eq == std::string::npos ? std::string() : line.substr(eq + 1));
  }
  return attributes;
}

// The way back from SplitAttributes. The separator goes before each line but the first, so the
// text has no CR LF at its end: (a, 1) and (b, 2) give "a=1\r\nb=2".
std::string JoinAttributes(const Attributes& attributes) {
  std::string text;
  for (const auto& [name, value] : attributes) {
    if (!text.empty()) text += "\r\n";
    text += name + "=" + value;
  }
  return text;
}

// Why an attribute cannot be written, or empty text.
std::string AttributeProblem(const std::string& name, const std::string& value) {
  std::string reason = UncarriedReason(CarriedField::AttributeName, name);
  if (!reason.empty()) return "the attribute name \"" + name + "\" " + reason;
  // An empty value is accepted without asking UncarriedReason, so "NAME=" passes once its name has
  // passed.
  if (value.empty()) return {};
  reason = UncarriedReason(CarriedField::AttributeValue, value);
  if (!reason.empty()) return "the value of the attribute " + name + " " + reason;
  return {};
}

// Appends the options in the order given and stops at the first bad one. A name given twice stays
// in the list twice: "user add" sends both lines, while in "user change" the second finds the
// first and replaces its value.
int ReadAttributeOptions(CContext& ctx, Attributes* attributes) {
  for (const std::string& arg : ctx.Line().vecAttributes) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) return ctx.Usage("--attribute \"" + arg + "\" is not NAME=VALUE.");
    const std::string name = arg.substr(0, eq);
    const std::string value = arg.substr(eq + 1);
    const std::string problem = AttributeProblem(name, value);
    if (!problem.empty()) return ctx.Usage(problem + "; nothing was sent.");
    attributes->emplace_back(name, value);
  }
  return kCtlSuccess;
}

// The user name as the server gets it (lower-cased); 0 or the exit code.
int ReadUserName(CContext& ctx, std::string* name) {
  *name = ToLower(ctx.Arg(0));
  // Checked after the lower-casing, so the check and the message deal with the name that is sent.
  const std::string reason = UncarriedReason(CarriedField::UserName, *name);
  if (!reason.empty()) return Refuse(ctx, "the user name \"" + *name + "\"", reason);
  return kCtlSuccess;
}

// Missing is kept apart from Failed because "user add" goes on when there is no such user, while
// FetchExisting turns it into an error.
enum class Fetched { Found, Missing, Failed };

// "EDIT_USER" through the page's commands. On Failed *rc holds the exit code.
Fetched FetchUser(CContext& ctx, const std::string& name, CUserCommands* user, int* rc) {
  CAdminLink link = ctx.Link();
  user->m_strUserName = name;
  // Cleared first, so that a text left from an earlier exchange cannot be taken for the answer to
  // this one.
  user->m_strStatus.clear();
  user->EditView(link);
  // The link is judged before the status: after a failed exchange the status says nothing about
  // the record.
  if (link.LastFailure() != LinkFailure::None) {
    *rc = ctx.LinkFailed(link);
    return Fetched::Failed;
  }
  // The outcome is told by the server's sentence alone, compared whole and with the lower-cased
  // name: for carol it has to be "carol - Information Retrieved!".
  if (user->m_strStatus == name + " - Information Retrieved!") return Fetched::Found;
  if (user->m_strStatus == kUserAccessError) return Fetched::Missing;
  *rc = ctx.Fail(user->m_strStatus.empty() ? ctx.NoAnswer()
                                           : "The server answered \"" + user->m_strStatus + "\".");
  return Fetched::Failed;
}

// The record of a user that must exist; 0 or the exit code.
int FetchExisting(CContext& ctx, const std::string& name, CUserCommands* user) {
  int rc = kCtlSuccess;
  const Fetched fetched = FetchUser(ctx, name, user, &rc);
  // FetchUser sets rc only for Failed. For Missing it is still 0, so without this line a missing
  // user would be returned as success.
  if (fetched == Fetched::Missing) return ctx.Fail(name + ": " + kUserAccessError);
  return rc;
}

// "ADD_USER" through the page's commands, based on the record `user` read when it read
// one; 0 or the exit code. A record changed since it was read is left alone, and what
// changed is said, so that nothing written by someone else is lost.
int StoreUser(CContext& ctx, CUserCommands& user, const std::string& password,
              const Attributes& attributes) {
  // A copy for the messages below, whatever the exchanges do to the fields of `user`.
  const std::string name = user.m_strUserName;
  // Only the password and the attributes are replaced. What the object remembers of its read has
  // to stay, since ChangedSinceRead and RefetchChanged depend on it.
  user.m_strPassword = password;
  user.m_strAttributes = JoinAttributes(attributes);
  CAdminLink link = ctx.Link();
  user.AddUpdate(link);
  if (link.LastFailure() != LinkFailure::None) return ChangeFailed(ctx, link, "ADD_USER");
  if (user.m_strStatus == name + " - Successfully Added!") return kCtlSuccess;
  if (user.m_strStatus.empty()) return ctx.Fail(ctx.NoAnswer());
  // Refusals for other reasons, such as an unknown attribute name, end here with the server's own
  // words.
  if (!user.ChangedSinceRead()) return ctx.Fail(name + ": " + user.m_strStatus);
  const std::string refusal = name + ": " + user.m_strStatus + "\nNothing was written.";
  std::string difference;
  // A link of its own for the second fetch, so that its LastFailure tells of that fetch and not of
  // the write.
  CAdminLink again = ctx.Link();
  // Fetches the record again and puts what differs into `difference`, one item a line. Values pass
  // through ctx.Secret on the way, so a password comes out masked unless secrets were asked for.
  switch (user.RefetchChanged(
      again, [&](const std::string& value) { return ctx.Secret(value); }, "\n", &difference)) {
    case UserRefetch::Changed:
      return ctx.Fail(refusal + " Since it was read, the record of " + name +
                      (difference.empty() ? std::string(" changed only in blanks or line ends.\n")
                                          : std::string(" changed:\n") + difference) +
                      "Run the command again to change it as it is now.");
    case UserRefetch::Added:
      return ctx.Fail(refusal + " The user " + name + " was added meanwhile:\n" + difference +
                      "Change it with \"vyrctl user change " + name + "\".");
    case UserRefetch::Removed:
      return ctx.Fail(refusal + " Since it was read, the user " + name +
                      " was removed: add it again with \"vyrctl user add " + name + "\".");
    // Leaves the switch without a message: the code below tells a broken link from an answer that
    // is no record.
    case UserRefetch::Failed:
      break;
  }
  // The refusal goes along into this message, so the user still learns that nothing was written
  // although the second fetch failed too.
  if (again.LastFailure() != LinkFailure::None) return ctx.LinkFailed(again, refusal);
  return ctx.Fail(refusal + " " +
                  (user.m_strStatus.empty()
                       ? ctx.NoAnswer()
                       : "Fetched again, the server answered \"" + user.m_strStatus + "\"."));
}

// Gives the last line of a command that went well and its exit code 0. "unchanged" counts as
// success as well.
int ReportUser(CContext& ctx, const std::string& name, const char* change) {
  if (ctx.Json()) {
    ctx.PrintJson(QJsonObject{{"name", Q(name)}, {"change", change}});
  } else {
    ctx.Io().out << name << ": " << change << "\n";
  }
  return kCtlSuccess;
}

}  // namespace

int CmdUserAdd(CContext& ctx) {
  std::string name;
  if (int rc = ReadUserName(ctx, &name)) return rc;
  if (!ctx.Line().vecRemoveAttributes.empty()) {
    return ctx.Usage("--remove-attribute belongs to \"user change\".");
  }
  Attributes attributes;
  if (int rc = ReadAttributeOptions(ctx, &attributes)) return rc;
  std::string password;
  bool given = false;
  // Read before the target and the link, so no connection stands open while somebody types.
  if (int rc = ReadPassword(ctx, name, true, &password, &given)) return rc;
  if (int rc = ctx.ReadTarget()) return rc;
  CUserCommands existing;
  int rc = kCtlSuccess;
  // `existing` is kept although it found nothing: StoreUser needs this read to notice a user added
  // in the meantime.
  const Fetched fetched = FetchUser(ctx, name, &existing, &rc);
  if (fetched == Fetched::Failed) return rc;
  // An add does not replace a record. This is a failure and not wrong usage, because it depends on
  // what the server holds.
  if (fetched == Fetched::Found) {
    return ctx.Fail("the user " + name + " exists already: change it with \"vyrctl user change " +
                    name + "\".");
  }
  // Based on the read that found no user: one added meanwhile by another client is kept.
  if (int err = StoreUser(ctx, existing, password, attributes)) return err;
  return ReportUser(ctx, name, "added");
}

int CmdUserShow(CContext& ctx) {
  std::string name;
  if (int rc = ReadUserName(ctx, &name)) return rc;
  if (int rc = ctx.ReadTarget()) return rc;
  CUserCommands user;
  if (int rc = FetchExisting(ctx, name, &user)) return rc;
  const Attributes attributes = SplitAttributes(user.m_strAttributes);
  if (ctx.Json()) {
    QJsonObject json;
    // A JSON object holds a name once, so of two lines with the same name the later value is
    // shown.
    for (const auto& [attribute, value] : attributes) json.insert(Q(attribute), Q(value));
    ctx.PrintJson(QJsonObject{{"name", Q(user.m_strUserName)},
                              {"password", Q(ctx.Secret(user.m_strPassword))},
                              {"attributes", json}});
    return kCtlSuccess;
  }
  ctx.Io().out << "name: " << user.m_strUserName << "\n"
               << UserRecordText(
                      user.m_strPassword, user.m_strAttributes,
                      [&](const std::string& value) { return ctx.Secret(value); }, "\n");
  return kCtlSuccess;
}

int CmdUserChange(CContext& ctx) {
  std::string name;
  if (int rc = ReadUserName(ctx, &name)) return rc;
  Attributes setting;
  if (int rc = ReadAttributeOptions(ctx, &setting)) return rc;
  for (const std::string& removed : ctx.Line().vecRemoveAttributes) {
    if (removed.empty()) return ctx.Usage("--remove-attribute needs an attribute name.");
  }
  std::string password;
  bool newPassword = false;
  // With false here the password is left alone unless the command line asks for a new one;
  // newPassword tells which it was.
  if (int rc = ReadPassword(ctx, name, false, &password, &newPassword)) return rc;
  if (int rc = ctx.ReadTarget()) return rc;
  CUserCommands user;
  if (int rc = FetchExisting(ctx, name, &user)) return rc;
  Attributes attributes = SplitAttributes(user.m_strAttributes);
  // Giving the stored password again is no change, so that alone does not cause a write.
  bool changed = newPassword && password != user.m_strPassword;
  // The server keeps attribute names in lower case.
  auto find = [&](const std::string& attribute) {
    // Both sides are lower-cased, so "Session-Timeout" finds "session-timeout". The iterator holds
    // until the next erase or emplace_back, so it is looked up anew for each option.
    return std::find_if(attributes.begin(), attributes.end(),
                        [&](const auto& a) { return ToLower(a.first) == ToLower(attribute); });
  };
  // Removals come before settings: a name given to both loses its old line and is appended with
  // the new value. A name that is not there ends the command with nothing written, even if earlier
  // ones were found.
  for (const std::string& removed : ctx.Line().vecRemoveAttributes) {
    auto it = find(removed);
    if (it == attributes.end()) return ctx.Fail(name + " has no attribute " + removed + ".");
    attributes.erase(it);
    changed = true;
  }
  for (const auto& [attribute, value] : setting) {
    auto it = find(attribute);
    if (it == attributes.end()) {
      attributes.emplace_back(attribute, value);
      changed = true;
    } else if (it->second != value) {
      // Only the value is replaced; the line keeps its place and the name as the server sent it.
      it->second = value;
      changed = true;
    }
  }
  // Ends without an ADD_USER when the record already is as asked, so running the same command
  // twice writes once.
  if (!changed) return ReportUser(ctx, name, "unchanged");
  // What comes back is written again: it must travel back unchanged.
  for (const auto& [attribute, value] : attributes) {
    // The options were checked before, but the lines fetched from the server were not.
    const std::string problem = AttributeProblem(attribute, value);
    if (!problem.empty())
      return ctx.Fail("the stored record cannot be written back: " + problem + ".");
  }
  const std::string finalPassword = newPassword ? password : user.m_strPassword;
  // A new password has passed this same check in ReadPassword, so a reason here can only concern
  // the stored one, as the message says.
  const std::string reason = UncarriedReason(CarriedField::Password, finalPassword);
  if (!reason.empty()) return ctx.Fail("the stored password " + reason + "; give a new one.");
  // Written over the record read: one changed meanwhile is refused.
  user.m_strUserName = name;
  // It has to be the object that fetched the record above; a fresh one would write without regard
  // to what was read.
  if (int err = StoreUser(ctx, user, finalPassword, attributes)) return err;
  return ReportUser(ctx, name, "changed");
}

int CmdUserRemove(CContext& ctx) {
  std::string name;
  if (int rc = ReadUserName(ctx, &name)) return rc;
  if (int rc = ctx.ReadTarget()) return rc;
  CUserCommands user;
  user.m_strUserName = name;
  CAdminLink link = ctx.Link();
  // No fetch comes first: the name alone is sent, and a user who does not exist is reported by the
  // server's status.
  user.Remove(link);
  if (link.LastFailure() != LinkFailure::None) return ChangeFailed(ctx, link, "REMOVE_USER");
  if (user.m_strStatus != name + " - Successfully Removed!") {
    return ctx.Fail(user.m_strStatus.empty() ? ctx.NoAnswer() : name + ": " + user.m_strStatus);
  }
  return ReportUser(ctx, name, "removed");
}

int CmdUserList(CContext& ctx) {
  // Names are kept in lower case, as the other user commands send them.
  const std::string prefix = ctx.Args().empty() ? std::string() : ToLower(ctx.Arg(0));
  const std::string problem = UserListPrefixProblem(prefix);
  if (!problem.empty()) return ctx.Usage(problem + " Nothing was sent.");
  // 0 stands for "no --limit". A typed 0 cannot be mistaken for it, since the range checked below
  // starts at 1.
  long long limit = 0;
  if (ctx.Line().bLimitGiven &&
      !ReadIntegerField(ctx.Line().strLimit, 1, static_cast<long long>(kListUsersMost), &limit)) {
    return ctx.Usage("the limit " + ctx.Line().strLimit + " is not a number of names from 1 to " +
                     std::to_string(kListUsersMost) + ".");
  }
  if (int rc = ctx.ReadTarget()) return rc;
  CAdminLink link = ctx.Link();
  std::vector<std::string> names;
  bool more = false;
  std::string error;
  // Below 0 the link failed, above 0 the server did not give a list, and 0 is a list. A positive
  // result without text is silence, which is how a server that does not know the command shows
  // itself.
  const int listed = ListUsers(link, prefix, static_cast<size_t>(limit), &names, &more, &error);
  if (listed < 0) return ctx.LinkFailed(link);
  if (listed > 0 && error.empty()) {
    return SilenceFailed(ctx,
                         "does not list users: the server is older than the command "
                         "LIST_USERS.");
  }
  if (listed > 0) return ctx.Fail("The server answered \"" + error + "\".");
  if (ctx.Json()) {
    QJsonArray users;
    for (const std::string& name : names) users.append(Q(name));
    ctx.PrintJson(QJsonObject{{"prefix", Q(prefix)}, {"users", users}, {"more", more}});
  } else {
    for (const std::string& name : names) ctx.Io().out << name << "\n";
  }
  // The note goes to err and the exit code stays 0, so a script reading out gets names and nothing
  // else.
  if (more) {
    // Fewer names than asked for means that the answer was full, and a higher limit would not
    // help. With --limit 1 and one name that is not so, and the note offers a higher limit as
    // well.
    const size_t asked = limit > 0 ? static_cast<size_t>(limit) : kListUsersDefault;
    // Cut short of the limit: the server's answer is one message.
    ctx.Io().err << "vyrctl: the list stops at " << names.size() << " names; more users "
                 << (prefix.empty() ? std::string("exist") : "begin with \"" + prefix + "\"")
                 << ": "
                 << (names.size() < asked
                         ? std::string("one answer of the server holds no more, give a longer "
                                       "prefix.")
                         : "give a longer prefix, or --limit up to " +
                               std::to_string(kListUsersMost) + ".")
                 << "\n";
  }
  return kCtlSuccess;
}

}  // namespace vyr::ctl

// Reading a forms package: the structural check of every opcode, then the form set the
// browser shows, with its stores, forms, statements and the conditions around them.
#include "FormSet.h"

#include <cstdio>
#include <cstring>

namespace {

// The longest 64-bit result is "0x", sixteen digits and a terminator, 19 bytes, so the buffer
// holds any value.
std::string Hex(size_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%zX", Value);
  return Text;
}

// Expression opcodes the browser evaluates, and those it knows as expressions but does not.
constexpr UINT8 kEvaluated[] = {
  EFI_IFR_EQ_ID_VAL_OP,   EFI_IFR_EQ_ID_ID_OP,    EFI_IFR_EQ_ID_VAL_LIST_OP, EFI_IFR_AND_OP,
  EFI_IFR_OR_OP,          EFI_IFR_NOT_OP,         EFI_IFR_EQUAL_OP,          EFI_IFR_NOT_EQUAL_OP,
  EFI_IFR_GREATER_THAN_OP, EFI_IFR_GREATER_EQUAL_OP, EFI_IFR_LESS_THAN_OP,    EFI_IFR_LESS_EQUAL_OP,
  EFI_IFR_BITWISE_AND_OP, EFI_IFR_BITWISE_OR_OP,  EFI_IFR_BITWISE_NOT_OP,    EFI_IFR_SHIFT_LEFT_OP,
  EFI_IFR_SHIFT_RIGHT_OP, EFI_IFR_ADD_OP,         EFI_IFR_SUBTRACT_OP,       EFI_IFR_MULTIPLY_OP,
  EFI_IFR_DIVIDE_OP,      EFI_IFR_MODULO_OP,      EFI_IFR_QUESTION_REF1_OP,  EFI_IFR_UINT8_OP,
  EFI_IFR_UINT16_OP,      EFI_IFR_UINT32_OP,      EFI_IFR_UINT64_OP,         EFI_IFR_TRUE_OP,
  EFI_IFR_FALSE_OP,       EFI_IFR_TO_UINT_OP,     EFI_IFR_TO_BOOLEAN_OP,     EFI_IFR_CONDITIONAL_OP,
  EFI_IFR_ZERO_OP,        EFI_IFR_ONE_OP,         EFI_IFR_ONES_OP,           EFI_IFR_UNDEFINED_OP,
  EFI_IFR_LENGTH_OP,      EFI_IFR_DUP_OP,         EFI_IFR_THIS_OP,
};
// Structure refuses the whole package when it meets one of these, even in a form set that was not
// asked for.
constexpr UINT8 kNotEvaluated[] = {
  EFI_IFR_TO_LOWER_OP,   EFI_IFR_TO_UPPER_OP,    0x22 /* MAP */,  EFI_IFR_MATCH_OP,      0x2B /* GET */,
  0x2C /* SET */,        EFI_IFR_RULE_REF_OP,    EFI_IFR_QUESTION_REF2_OP, EFI_IFR_TO_STRING_OP, EFI_IFR_MID_OP,
  EFI_IFR_FIND_OP,       EFI_IFR_TOKEN_OP,       EFI_IFR_STRING_REF1_OP,   EFI_IFR_STRING_REF2_OP,
  EFI_IFR_QUESTION_REF3_OP, EFI_IFR_SPAN_OP,     EFI_IFR_CATENATE_OP,      EFI_IFR_SECURITY_OP, EFI_IFR_MATCH2_OP,
};

// The callers pass sizeof(table) as Count, which equals the number of entries because each entry
// is one byte.
bool In(const UINT8 *Table, size_t Count, UINT8 OpCode) {
  for (size_t Index = 0; Index < Count; Index++) {
    if (Table[Index] == OpCode) {
      return true;
    }
  }
  return false;
}

// For these opcodes Statement reads the question header up to the flags byte at offset 12 with no
// length test of its own. An opcode added here therefore needs a MinimumLength of at least 13.
bool IsQuestionOpCode(UINT8 OpCode) {
  switch (OpCode) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_REF_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP:
      return true;
    default:
      return false;
  }
}

// GUID opcodes count as statements too, so inside a form they get a place in its statement list,
// and a parent and conditions like the rest.
bool IsStatementOpCode(UINT8 OpCode) {
  return IsQuestionOpCode(OpCode) || OpCode == EFI_IFR_SUBTITLE_OP || OpCode == EFI_IFR_TEXT_OP ||
         OpCode == EFI_IFR_IMAGE_OP || OpCode == EFI_IFR_RESET_BUTTON_OP || OpCode == EFI_IFR_GUID_OP;
}

// Opcode sizes below which the browser would read past an opcode.
size_t MinimumLength(UINT8 OpCode) {
  // These sizes cover the fixed fields only. Parts whose size depends on a field, such as a
  // numeric's range, an option's value or the classes of a form set, are measured where they are
  // read. Anyone who reads a further fixed field must raise the number here.
  switch (OpCode) {
    case EFI_IFR_FORM_SET_OP: return sizeof(EFI_IFR_FORM_SET);
    case EFI_IFR_FORM_OP: return 6;
    case EFI_IFR_FORM_MAP_OP: return 4;
    case EFI_IFR_SUBTITLE_OP: return 7;
    case EFI_IFR_TEXT_OP: return 8;
    case EFI_IFR_RESET_BUTTON_OP: return 8;
    case EFI_IFR_CHECKBOX_OP: return 14;
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP: return 14;
    case EFI_IFR_STRING_OP: return 16;
    case EFI_IFR_PASSWORD_OP: return 17;
    case EFI_IFR_ORDERED_LIST_OP: return 15;
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP: return 14;
    case EFI_IFR_ACTION_OP:
    // A goto may end right after the question header, so 13 bytes do not promise a form id;
    // Statement tests the length for that.
    case EFI_IFR_REF_OP: return 13;
    case EFI_IFR_ONE_OF_OPTION_OP: return 6;
    case EFI_IFR_DEFAULT_OP: return 5;
    case EFI_IFR_VARSTORE_OP: return sizeof(EFI_IFR_VARSTORE) + 1;
    case EFI_IFR_VARSTORE_EFI_OP: return sizeof(EFI_IFR_VARSTORE_EFI) + 1;
    case EFI_IFR_VARSTORE_NAME_VALUE_OP: return 20;
    case EFI_IFR_DEFAULTSTORE_OP: return 6;
    case EFI_IFR_INCONSISTENT_IF_OP:
    case EFI_IFR_NO_SUBMIT_IF_OP: return 4;
    case EFI_IFR_WARNING_IF_OP: return 5;
    case EFI_IFR_REFRESH_OP: return 3;
    case EFI_IFR_GUID_OP: return 18;
    case EFI_IFR_EQ_ID_VAL_OP:
    case EFI_IFR_EQ_ID_ID_OP:
    case EFI_IFR_EQ_ID_VAL_LIST_OP: return 6;
    case EFI_IFR_QUESTION_REF1_OP: return 4;
    case EFI_IFR_UINT8_OP: return 3;
    case EFI_IFR_UINT16_OP: return 4;
    case EFI_IFR_UINT32_OP: return 6;
    case EFI_IFR_UINT64_OP: return 10;
    // Two bytes are the opcode and its length, all that the walk itself needs.
    default: return 2;
  }
}

// Indexed by the EFI_IFR_TYPE_* value: the four integer sizes, then boolean, time (3 bytes), date
// (4 bytes) and string id (2 bytes). Types from 8 up have no entry, so Option and Default test the
// type against the table's size before they index it.
constexpr size_t kTypeSizes[] = {1, 2, 4, 8, 1, 3, 4, 2};

// The walk over the chosen form set.
class READER {
 public:
  // Package is kept by reference, so it must outlive the reader and stay unchanged while the
  // reader works.
  READER(const std::vector<UINT8> &Package, FB_FORMSET *FormSet, std::string *Error)
      : mBytes(Package), mSet(FormSet), mError(Error) {}

  // Walks the whole package from behind its 4-byte header, keeping a stack of the offsets of open
  // scopes. Read steps through the same opcodes with no bounds tests, so it may run only after
  // this has succeeded.
  EFI_STATUS Structure() {
    std::vector<size_t> Open;
    for (size_t Offset = 4; Offset < mBytes.size();) {
      if (mBytes.size() - Offset < 2) {
        return Fail("the opcode at offset " + Hex(Offset) + " has no room for its header");
      }
      const UINT8 OpCode = mBytes[Offset];
      // The low seven bits of the second byte are the length and the top bit says that the opcode
      // opens a scope: 0x8E is 14 bytes long with a scope.
      const size_t Length = mBytes[Offset + 1] & 0x7F;
      // A length of 0 would keep the loop at the same offset for good, and a length of 1 would
      // take the length byte for the next opcode.
      if (Length < 2) {
        return Fail("opcode " + Hex(OpCode) + " at offset " + Hex(Offset) + " is " + std::to_string(Length) +
                    " bytes long");
      }
      // Offset is below the size here, so the subtraction cannot wrap.
      if (Length > mBytes.size() - Offset) {
        return Fail("opcode " + Hex(OpCode) + " at offset " + Hex(Offset) + " runs past the package");
      }
      if (Length < MinimumLength(OpCode)) {
        return Fail("opcode " + Hex(OpCode) + " at offset " + Hex(Offset) + " is too short for its fields");
      }
      if (In(kNotEvaluated, sizeof(kNotEvaluated), OpCode)) {
        return Fail("expression opcode " + Hex(OpCode) + " at offset " + Hex(Offset) +
                    " is not one this browser evaluates");
      }
      if (OpCode == EFI_IFR_END_OP) {
        if (Open.empty()) {
          return Fail("the END at offset " + Hex(Offset) + " closes no scope");
        }
        Open.pop_back();
      } else if (mBytes[Offset + 1] & 0x80) {
        Open.push_back(Offset);
      }
      Offset += Length;
    }
    // The innermost scope left open is the one reported, being the last on the stack.
    if (!Open.empty()) {
      return Fail("the scope of opcode " + Hex(mBytes[Open.back()]) + " at offset " + Hex(Open.back()) +
                  " is not closed");
    }
    return EFI_SUCCESS;
  }

  // Finds the form set and hands its opcodes to Step one at a time. A null Guid takes the first
  // form set in the package; of several with the same GUID the first wins, as Found stays set once
  // its scope has closed.
  EFI_STATUS Read(const EFI_GUID *Guid) {
    bool Found = false;
    for (size_t Offset = 4; Offset < mBytes.size(); Offset += Length(Offset)) {
      const UINT8 OpCode = mBytes[Offset];
      if (!mInside) {
        if (OpCode == EFI_IFR_FORM_SET_OP && !Found &&
            (Guid == nullptr || std::memcmp(&mBytes[Offset + 2], Guid, sizeof(EFI_GUID)) == 0)) {
          Found = true;
          EFI_STATUS Status = FormSetStart(Offset);
          if (EFI_ERROR(Status)) {
            return Status;
          }
        }
        // Opcodes outside the chosen form set are stepped over by their length alone, so what
        // another form set declares has no effect here.
        continue;
      }
      const EFI_STATUS Status = Step(Offset, OpCode);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    if (!Found) {
      // This return leaves the error text as it was, unlike the failures that go through Fail.
      return EFI_NOT_FOUND;
    }
    // Gotos are checked after the walk because one may lead to a form that is defined further on.
    for (const auto &[Form, At] : mGotos) {
      bool Known = false;
      for (const FB_FORM &Each : mSet->Forms) {
        Known = Known || Each.Id == Form;
      }
      if (!Known) {
        return Fail("the goto at offset " + Hex(At) + " leads to form " + Hex(Form) +
                    ", which the form set does not have");
      }
    }
    return EFI_SUCCESS;
  }

 private:
  // What an open scope is.
  enum class SCOPE { FormSet, Form, Statement, Condition, Check, Value, Other };
  // One entry of the scope stack. End looks at Kind to decide what has to be undone or completed
  // when the scope closes.
  struct OPEN {
    SCOPE Kind;
    size_t Offset;
    int Statement;      // the statement that opened it
    bool Reading;       // a condition or check still reading its expression
    size_t Conditions;  // depth of mConditions when the scope opened
  };

  size_t Length(size_t Offset) const { return mBytes[Offset + 1] & 0x7F; }
  bool HasScope(size_t Offset) const { return (mBytes[Offset + 1] & 0x80) != 0; }
  // Does no bounds test: the caller must know from MinimumLength or from Length that the bytes
  // belong to the opcode.
  UINT64 At(size_t Offset, size_t Size) const { return ReadLe(&mBytes[Offset], Size); }

  // Gives back the status so that a caller can store the text and leave in one statement.
  EFI_STATUS Fail(const std::string &Message) {
    *mError = Message;
    return EFI_INVALID_PARAMETER;
  }

  // The pointer leads into a vector and holds until the next form is added, which is why the
  // reader keeps an index and not the pointer.
  FB_FORM *Form() { return mForm >= 0 ? &mSet->Forms[static_cast<size_t>(mForm)] : nullptr; }

  // The innermost open statement (a question, usually), or -1.
  int OpenStatement() const {
    // Condition, check and value scopes in between are passed over, so an option under a
    // suppress-if still finds its question.
    for (auto It = mOpen.rbegin(); It != mOpen.rend(); ++It) {
      if (It->Kind == SCOPE::Statement) {
        return It->Statement;
      }
      // The search ends at the form's own scope, so a statement is not looked for beyond the form
      // that holds it.
      if (It->Kind == SCOPE::Form || It->Kind == SCOPE::FormSet) {
        return -1;
      }
    }
    return -1;
  }

  EFI_STATUS FormSetStart(size_t Offset) {
    // The low two bits of the flags give 0 to 3 class GUIDs, which follow the 23 fixed bytes. With
    // two of them the opcode needs 23 + 32 = 55 bytes.
    const size_t Count = mBytes[Offset + 22] & 3;
    if (Length(Offset) < sizeof(EFI_IFR_FORM_SET) + Count * sizeof(EFI_GUID)) {
      return Fail("the form set at offset " + Hex(Offset) + " is too short for its classes");
    }
    mSet->Offset = Offset;
    std::memcpy(&mSet->Guid, &mBytes[Offset + 2], sizeof(EFI_GUID));
    mSet->Title = static_cast<UINT16>(At(Offset + 18, 2));
    mSet->Help = static_cast<UINT16>(At(Offset + 20, 2));
    for (size_t Index = 0; Index < Count; Index++) {
      EFI_GUID Class;
      std::memcpy(&Class, &mBytes[Offset + 23 + Index * sizeof(EFI_GUID)], sizeof(EFI_GUID));
      mSet->Classes.push_back(Class);
    }
    // OutOfForm collects, in package order, the offsets of opcodes that belong to the form set and
    // not to a form; the form set opcode itself comes first.
    mSet->OutOfForm.push_back(Offset);
    // A form set that opens no scope has no contents, so Read skips everything after it.
    mInside = HasScope(Offset);
    mOpen.push_back({SCOPE::FormSet, Offset, -1, false, 0});
    return EFI_SUCCESS;
  }

  // Handles one opcode of the chosen form set. An expression being read takes precedence, then
  // END, then the opcode's own meaning. What opens a scope goes onto mOpen, so that a later END
  // can be matched to its kind.
  EFI_STATUS Step(size_t Offset, UINT8 OpCode) {
    // A condition reads its expression first; the first other opcode ends it.
    if (!mOpen.empty() && mOpen.back().Reading) {
      OPEN &Top = mOpen.back();
      if (IsExpressionOpCode(OpCode)) {
        return EFI_SUCCESS;
      }
      Top.Reading = false;
      if (Top.Kind == SCOPE::Condition) {
        // The condition is kept as its opcode and the range of its expression, not as a result. A
        // two-byte suppress-if at 0x40 whose first statement stands at 0x4A gives the range 0x42
        // up to, not including, 0x4A. From here on it applies to each statement read until its
        // scope closes.
        mConditions.push_back({mBytes[Top.Offset], Top.Offset + Length(Top.Offset), Offset});
      } else if (Top.Kind == SCOPE::Check && OpCode != EFI_IFR_END_OP) {
        return Fail("the check at offset " + Hex(Top.Offset) + " holds opcode " + Hex(OpCode) +
                    " after its expression");
      }
    }
    if (OpCode == EFI_IFR_END_OP) {
      return End(Offset);
    }
    if (IsExpressionOpCode(OpCode)) {
      // Outside a condition: a rule's or a value's expression.
      if (mOpen.empty() || mOpen.back().Kind != SCOPE::Value) {
        return Fail("expression opcode " + Hex(OpCode) + " at offset " + Hex(Offset) + " stands outside a condition");
      }
      return EFI_SUCCESS;
    }
    switch (OpCode) {
      case EFI_IFR_FORM_SET_OP:
        return Fail("the form set at offset " + Hex(Offset) + " lies inside another");
      case EFI_IFR_FORM_OP:
      case EFI_IFR_FORM_MAP_OP: {
        if (Form() != nullptr) {
          return Fail("the form at offset " + Hex(Offset) + " lies inside another form");
        }
        const UINT16 Id = static_cast<UINT16>(At(Offset + 2, 2));
        // Gotos name a form by its id, so an id must stand for one form.
        for (const FB_FORM &Known : mSet->Forms) {
          if (Known.Id == Id) {
            return Fail("form " + Hex(Id) + " at offset " + Hex(Offset) + " is defined twice");
          }
        }
        FB_FORM Form;
        Form.Id = Id;
        // A form map is only sure to have 4 bytes, so there may be no title at offset 4 to read; 0
        // stands for none.
        Form.Title = OpCode == EFI_IFR_FORM_OP ? static_cast<UINT16>(At(Offset + 4, 2)) : 0;
        Form.Offset = Offset;
        mSet->Forms.push_back(std::move(Form));
        mForm = static_cast<int>(mSet->Forms.size() - 1);
        return Push(Offset, SCOPE::Form, -1, false);
      }
      case EFI_IFR_VARSTORE_OP:
      case EFI_IFR_VARSTORE_EFI_OP:
      case EFI_IFR_VARSTORE_NAME_VALUE_OP:
        return Store(Offset, OpCode);
      case EFI_IFR_DEFAULTSTORE_OP:
        mSet->DefaultIds.push_back(static_cast<UINT16>(At(Offset + 4, 2)));
        // The default id is recorded wherever the opcode stands, but its offset goes to OutOfForm
        // only when no form is open.
        if (Form() == nullptr) {
          mSet->OutOfForm.push_back(Offset);
        }
        return Push(Offset, SCOPE::Other, -1, false);
      case EFI_IFR_SUPPRESS_IF_OP:
      case EFI_IFR_GRAY_OUT_IF_OP:
      case EFI_IFR_DISABLE_IF_OP:
        // Without a scope there would be no END to say where the condition stops applying.
        if (!HasScope(Offset)) {
          return Fail("the condition at offset " + Hex(Offset) + " opens no scope");
        }
        // Reading starts as true, so Step takes the following opcodes as the expression.
        return Push(Offset, SCOPE::Condition, -1, true);
      case EFI_IFR_INCONSISTENT_IF_OP:
      case EFI_IFR_NO_SUBMIT_IF_OP:
      case EFI_IFR_WARNING_IF_OP:
        return Check(Offset, OpCode);
      case EFI_IFR_ONE_OF_OPTION_OP:
        return Option(Offset);
      case EFI_IFR_DEFAULT_OP:
        return Default(Offset);
      case EFI_IFR_VALUE_OP:
      case EFI_IFR_RULE_OP:
        return Push(Offset, SCOPE::Value, -1, false);
      case EFI_IFR_REFRESH_OP:
      case EFI_IFR_LOCKED_OP: {
        const int Statement = OpenStatement();
        // With no statement open, the opcode changes nothing and only its scope is tracked.
        if (Statement >= 0) {
          FB_STATEMENT &Owner = Form()->Statements[static_cast<size_t>(Statement)];
          if (OpCode == EFI_IFR_REFRESH_OP) {
            Owner.RefreshInterval = mBytes[Offset + 2];
          } else {
            Owner.Locked = true;
          }
        }
        return Push(Offset, SCOPE::Other, -1, false);
      }
      case EFI_IFR_MODAL_TAG_OP:
        if (Form() != nullptr) {
          Form()->Modal = true;
        }
        return Push(Offset, SCOPE::Other, -1, false);
      default:
        break;
    }
    if (!IsStatementOpCode(OpCode)) {
      return Push(Offset, SCOPE::Other, -1, false);  // versions, images, animations: nothing to show
    }
    // A statement at form set level has no form to be listed in, so its offset alone is kept.
    if (Form() == nullptr) {
      mSet->OutOfForm.push_back(Offset);
      return Push(Offset, SCOPE::Other, -1, false);
    }
    return Statement(Offset, OpCode);
  }

  // Opcodes without a scope leave the stack alone, as no END will come for them. The depth saved
  // for a condition does not count the condition itself, which Step adds once the expression has
  // been read.
  EFI_STATUS Push(size_t Offset, SCOPE Kind, int Statement, bool Reading) {
    if (HasScope(Offset)) {
      mOpen.push_back({Kind, Offset, Statement, Reading, mConditions.size()});
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS End(size_t Offset) {
    // Copied, because the pop destroys the entry.
    const OPEN Closed = mOpen.back();
    mOpen.pop_back();
    if (Closed.Kind == SCOPE::Condition) {
      if (mConditions.size() == Closed.Conditions) {
        // A condition over nothing: its expression ran up to this END.
        return EFI_SUCCESS;
      }
      // Step has added this scope's condition by now; cutting back to the depth saved at its
      // opening removes it.
      mConditions.resize(Closed.Conditions);
    } else if (Closed.Kind == SCOPE::Check) {
      FB_STATEMENT &Owner = Form()->Statements[static_cast<size_t>(Closed.Statement)];
      // The check being closed is still the last one of its question, since Step lets no other
      // opcode into a check after its expression.
      Owner.Checks.back().End = Offset;
    } else if (Closed.Kind == SCOPE::Form) {
      mForm = -1;
    } else if (Closed.Kind == SCOPE::Statement) {
      FB_STATEMENT &Owner = Form()->Statements[static_cast<size_t>(Closed.Statement)];
      // The width is still 0 only if no option supplied a value type. Byte 13 holds the number of
      // entries, so a list of 8 takes 8 bytes, and the field test put off by Statement is made
      // now.
      if (Owner.OpCode == EFI_IFR_ORDERED_LIST_OP && Owner.Width == 0) {
        Owner.Width = static_cast<UINT16>(mBytes[Owner.Offset + 13]);  // no options: one byte each
        return CheckField(Owner);
      }
    } else if (Closed.Kind == SCOPE::FormSet) {
      mInside = false;
    }
    return EFI_SUCCESS;
  }

  // The store opcodes order their fields differently: a buffer store has its GUID before its id,
  // the other two have the id first.
  EFI_STATUS Store(size_t Offset, UINT8 OpCode) {
    FB_STORE Store{};
    Store.Kind = OpCode;
    // Zero means that the opcode has no name to read, as for a name/value store. It cannot be a
    // real position, because opcodes begin at offset 4.
    size_t NameAt = 0;
    if (OpCode == EFI_IFR_VARSTORE_OP) {
      std::memcpy(&Store.Guid, &mBytes[Offset + 2], sizeof(EFI_GUID));
      Store.Id = static_cast<UINT16>(At(Offset + 18, 2));
      Store.Size = static_cast<UINT16>(At(Offset + 20, 2));
      NameAt = Offset + 22;
    } else if (OpCode == EFI_IFR_VARSTORE_EFI_OP) {
      Store.Id = static_cast<UINT16>(At(Offset + 2, 2));
      std::memcpy(&Store.Guid, &mBytes[Offset + 4], sizeof(EFI_GUID));
      Store.Attributes = static_cast<UINT32>(At(Offset + 20, 4));
      Store.Size = static_cast<UINT16>(At(Offset + 24, 2));
      NameAt = Offset + 26;
    } else {
      Store.Id = static_cast<UINT16>(At(Offset + 2, 2));
      std::memcpy(&Store.Guid, &mBytes[Offset + 4], sizeof(EFI_GUID));
    }
    if (NameAt != 0) {
      const size_t End = Offset + Length(Offset);
      size_t Char = NameAt;
      // The name is stored as single bytes and widened to CHAR16; the search for its terminator
      // stays within the opcode.
      while (Char < End && mBytes[Char] != 0) {
        Store.Name.push_back(static_cast<CHAR16>(mBytes[Char++]));
      }
      if (Char == End) {
        return Fail("the name of the store at offset " + Hex(Offset) + " has no terminator");
      }
    }
    // A question uses store id 0 to say that it has no store, so no store may have it.
    if (Store.Id == 0) {
      return Fail("the store at offset " + Hex(Offset) + " has id 0");
    }
    for (const FB_STORE &Known : mSet->Stores) {
      if (Known.Id == Store.Id) {
        return Fail("store " + Hex(Store.Id) + " at offset " + Hex(Offset) + " is defined twice");
      }
    }
    // Both copies start as zeros of the store's declared size.
    Store.Edit.assign(Store.Size, 0);
    Store.Saved = Store.Edit;
    mSet->Stores.push_back(std::move(Store));
    if (Form() == nullptr) {
      mSet->OutOfForm.push_back(Offset);
    }
    return Push(Offset, SCOPE::Other, -1, false);
  }

  const FB_STORE *FindStore(UINT16 Id) const {
    for (const FB_STORE &Store : mSet->Stores) {
      if (Store.Id == Id) {
        return &Store;
      }
    }
    return nullptr;
  }

  // Finds only stores read so far, so a store has to be declared before the first question that
  // uses it.
  EFI_STATUS CheckField(const FB_STATEMENT &Question) {
    if (Question.VarStoreId == 0) {
      return EFI_SUCCESS;
    }
    const FB_STORE *Store = FindStore(Question.VarStoreId);
    if (Store == nullptr) {
      return Fail("question " + Hex(Question.QuestionId) + " at offset " + Hex(Question.Offset) + " names store " +
                  Hex(Question.VarStoreId) + ", which the form set does not have");
    }
    // The offset is tested first so that the subtraction cannot wrap. In a 16-byte store, a 4-byte
    // field at offset 14 fails, as 4 is more than the 2 bytes left. Name/value stores are exempt
    // because their questions give a name there and not an offset.
    if (Store->Kind != EFI_IFR_VARSTORE_NAME_VALUE_OP &&
        (Question.VarOffset > Store->Size || Question.Width > Store->Size - Question.VarOffset)) {
      return Fail("question " + Hex(Question.QuestionId) + " at offset " + Hex(Question.Offset) +
                  " lies outside its store");
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS Statement(size_t Offset, UINT8 OpCode) {
    FB_FORM *Owner = Form();
    FB_STATEMENT Statement;
    Statement.Offset = Offset;
    Statement.OpCode = OpCode;
    // Taken before this statement's own scope is pushed, so it names the enclosing statement or is
    // -1.
    Statement.Parent = OpenStatement();
    // A copy, since mConditions goes on changing as scopes open and close.
    Statement.Conditions = mConditions;
    if (IsQuestionOpCode(OpCode)) {
      Statement.IsQuestion = true;
      Statement.QuestionId = static_cast<UINT16>(At(Offset + 6, 2));
      Statement.VarStoreId = static_cast<UINT16>(At(Offset + 8, 2));
      Statement.VarOffset = static_cast<UINT16>(At(Offset + 10, 2));
      Statement.Flags = mBytes[Offset + 12];
      switch (OpCode) {
        case EFI_IFR_CHECKBOX_OP:
          Statement.Width = 1;
          Statement.ValueType = EFI_IFR_TYPE_BOOLEAN;
          // A clear flag adds no default at all, rather than a default of 0.
          if (mBytes[Offset + 13] & EFI_IFR_CHECKBOX_DEFAULT) {
            Statement.Defaults.push_back({EFI_HII_DEFAULT_CLASS_STANDARD, EFI_IFR_TYPE_BOOLEAN, 1});
          }
          if (mBytes[Offset + 13] & EFI_IFR_CHECKBOX_DEFAULT_MFG) {
            Statement.Defaults.push_back({EFI_HII_DEFAULT_CLASS_MANUFACTURING, EFI_IFR_TYPE_BOOLEAN, 1});
          }
          break;
        case EFI_IFR_ONE_OF_OP:
        case EFI_IFR_NUMERIC_OP: {
          // The size code runs from 0 to 3 and is also the value type: code 2 means 1 << 2 = 4
          // bytes and the 32-bit type.
          const UINT8 Size = mBytes[Offset + 13] & EFI_IFR_NUMERIC_SIZE;
          Statement.Width = static_cast<UINT16>(1 << Size);
          Statement.ValueType = Size;
          // Minimum, maximum and step follow the 14 fixed bytes, one width each, so a 32-bit
          // numeric needs 14 + 12 = 26 bytes.
          if (Length(Offset) < 14 + 3 * static_cast<size_t>(Statement.Width)) {
            return Fail("question " + Hex(Statement.QuestionId) + " at offset " + Hex(Offset) +
                        " is too short for its range");
          }
          break;
        }
        case EFI_IFR_STRING_OP:
          // Byte 14 is the greatest number of characters, at two bytes each: 20 characters take 40
          // bytes.
          Statement.Width = static_cast<UINT16>(mBytes[Offset + 14] * 2);
          Statement.ValueType = EFI_IFR_TYPE_STRING;
          break;
        case EFI_IFR_PASSWORD_OP:
          Statement.Width = static_cast<UINT16>(At(Offset + 15, 2) * 2);
          Statement.ValueType = EFI_IFR_TYPE_STRING;
          break;
        case EFI_IFR_ORDERED_LIST_OP:
          Statement.ValueType = EFI_IFR_TYPE_BUFFER;  // Width once the first option gives the type
          break;
        case EFI_IFR_DATE_OP:
          Statement.Width = 4;
          Statement.ValueType = EFI_IFR_TYPE_DATE;
          break;
        case EFI_IFR_TIME_OP:
          Statement.Width = 3;
          Statement.ValueType = EFI_IFR_TYPE_TIME;
          break;
        case EFI_IFR_ACTION_OP:
          Statement.ValueType = EFI_IFR_TYPE_ACTION;
          break;
        case EFI_IFR_REF_OP:
          Statement.ValueType = EFI_IFR_TYPE_REF;
          // A goto of 33 bytes or more also carries a form set GUID, so its form may lie in
          // another form set and is not checked here. Form id 0 is not recorded either.
          if (Length(Offset) < 33 && At(Offset + 13, 2) != 0 && Length(Offset) >= 15) {
            mGotos.emplace_back(static_cast<UINT16>(At(Offset + 13, 2)), Offset);
          }
          break;
        default:
          break;
      }
      // An ordered list has no width yet; Option or End tests its field once the width is known.
      if (OpCode != EFI_IFR_ORDERED_LIST_OP) {
        const EFI_STATUS Status = CheckField(Statement);
        if (EFI_ERROR(Status)) {
          return Status;
        }
      }
    }
    Owner->Statements.push_back(std::move(Statement));
    return Push(Offset, SCOPE::Statement, static_cast<int>(Owner->Statements.size() - 1), false);
  }

  // The question whose scope holds the opcode at Offset, or NULL.
  FB_STATEMENT *OwningQuestion(size_t Offset, const char *What) {
    // A statement that is no question, such as a subtitle, does not qualify. On failure the error
    // text is already set, so the callers just return the status. The pointer holds until the form
    // gets its next statement.
    const int Index = OpenStatement();
    if (Index < 0 || !Form()->Statements[static_cast<size_t>(Index)].IsQuestion) {
      Fail(std::string(What) + " at offset " + Hex(Offset) + " lies outside a question");
      return nullptr;
    }
    return &Form()->Statements[static_cast<size_t>(Index)];
  }

  EFI_STATUS Option(size_t Offset) {
    FB_STATEMENT *Question = OwningQuestion(Offset, "the option");
    if (Question == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    const UINT8 Type = mBytes[Offset + 5];
    // The value begins at offset 6, so a 32-bit option needs 10 bytes. The type is tested first
    // because it indexes the table.
    if (Type >= sizeof(kTypeSizes) / sizeof(kTypeSizes[0]) || Length(Offset) < 6 + kTypeSizes[Type]) {
      return Fail("the option at offset " + Hex(Offset) + " is too short for its value");
    }
    // The first option fixes the width for the whole list: 6 entries of a 16-bit type make 12
    // bytes. Later options find the width set and leave it.
    if (Question->OpCode == EFI_IFR_ORDERED_LIST_OP && Question->Width == 0) {
      Question->Width = static_cast<UINT16>(mBytes[Question->Offset + 13] * kTypeSizes[Type]);
      const EFI_STATUS Status = CheckField(*Question);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    // Only the conditions opened inside the question apply to the option alone.
    size_t Depth = 0;
    // The depth saved when the question opened separates the question's conditions from the
    // option's. If the question stands under one suppress-if and the option under another inside
    // it, Depth is 1 and the option keeps just the second.
    for (auto It = mOpen.rbegin(); It != mOpen.rend(); ++It) {
      if (It->Kind == SCOPE::Statement) {
        Depth = It->Conditions;
        break;
      }
    }
    FB_OPTION Choice{Offset, std::vector<FB_CONDITION>(mConditions.begin() + static_cast<ptrdiff_t>(Depth),
                                                       mConditions.end())};
    // The option's own value becomes the question's default for that class.
    if (mBytes[Offset + 4] & EFI_IFR_OPTION_DEFAULT) {
      Question->Defaults.push_back({EFI_HII_DEFAULT_CLASS_STANDARD, Type, At(Offset + 6, kTypeSizes[Type])});
    }
    if (mBytes[Offset + 4] & EFI_IFR_OPTION_DEFAULT_MFG) {
      Question->Defaults.push_back({EFI_HII_DEFAULT_CLASS_MANUFACTURING, Type, At(Offset + 6, kTypeSizes[Type])});
    }
    Question->Options.push_back(std::move(Choice));
    return Push(Offset, SCOPE::Other, -1, false);
  }

  EFI_STATUS Default(size_t Offset) {
    FB_STATEMENT *Question = OwningQuestion(Offset, "the default");
    if (Question == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    const UINT8 Type = mBytes[Offset + 4];
    if (HasScope(Offset)) {
      return Push(Offset, SCOPE::Value, -1, false);  // a value computed by an expression: not loaded
    }
    // The value begins at offset 5, one byte earlier than in an option, so a 16-bit default needs
    // 7 bytes.
    if (Type >= sizeof(kTypeSizes) / sizeof(kTypeSizes[0]) || Length(Offset) < 5 + kTypeSizes[Type]) {
      return Fail("the default at offset " + Hex(Offset) + " is too short for its value");
    }
    // A later default of the same id (a DEFAULT opcode after a flag) wins.
    Question->Defaults.push_back({static_cast<UINT16>(At(Offset + 2, 2)), Type, At(Offset + 5, kTypeSizes[Type])});
    return EFI_SUCCESS;
  }

  EFI_STATUS Check(size_t Offset, UINT8 OpCode) {
    FB_STATEMENT *Question = OwningQuestion(Offset, "the check");
    if (Question == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!HasScope(Offset)) {
      return Fail("the check at offset " + Hex(Offset) + " opens no scope");
    }
    // The expression starts right behind the check's own opcode; its end stays 0 until End fills
    // it in.
    Question->Checks.push_back({OpCode, Offset, Offset + Length(Offset), 0});
    // The scope entry holds an index, which stays good when the statement vector grows and moves
    // its elements.
    const int Index = static_cast<int>(Question - Form()->Statements.data());
    mOpen.push_back({SCOPE::Check, Offset, Index, true, mConditions.size()});
    return EFI_SUCCESS;
  }

  const std::vector<UINT8> &mBytes;
  FB_FORMSET *mSet;
  std::string *mError;
  // True while the walk is inside the chosen form set.
  bool mInside = false;
  // Index into the form set's forms, or -1 between forms.
  int mForm = -1;
  std::vector<OPEN> mOpen;
  // The conditions in force at the current opcode, outermost first.
  std::vector<FB_CONDITION> mConditions;
  // Form ids that gotos lead to, with the offset of the goto for the error text.
  std::vector<std::pair<UINT16, size_t>> mGotos;
};

}  // namespace

// Starts with the last byte, the most significant one, so the bytes 34 12 give 0x1234. A size of 0
// gives 0, and beyond 8 bytes the upper ones would be shifted out.
UINT64 ReadLe(const UINT8 *Bytes, size_t Size) {
  UINT64 Value = 0;
  for (size_t Index = Size; Index > 0; Index--) {
    Value = Value << 8 | Bytes[Index - 1];
  }
  return Value;
}

bool IsExpressionOpCode(UINT8 OpCode) { return In(kEvaluated, sizeof(kEvaluated), OpCode); }

// The result is cleared first and filled as the package is read, so after an error it may hold
// part of a form set and should not be used.
EFI_STATUS ParseFormSet(const UINT8 *Package, size_t Size, const EFI_GUID *Guid, FB_FORMSET *FormSet,
                        std::string *Error) {
  *FormSet = FB_FORMSET{};
  if (Size < 4) {
    *Error = "the forms package is shorter than its header";
    return EFI_INVALID_PARAMETER;
  }
  // The offsets kept in the form set refer to this copy, so the caller's buffer is not needed
  // afterwards. The copy has to be made before the reader, which holds a reference to it.
  FormSet->Package.assign(Package, Package + Size);
  READER Reader(FormSet->Package, FormSet, Error);
  const EFI_STATUS Status = Reader.Structure();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Reader.Read(Guid);
}

// The expression evaluator: constants, question references and comparisons, arithmetic,
// bitwise and logical operators, conversions and the conditional.  A type mismatch or a
// division by zero gives an undefined value, as the form representation specifies.
#include "Expression.h"

#include <Uefi/UefiInternalFormRepresentation.h>

#include "FormSet.h"

namespace {

using KIND = FB_VALUE::KIND;

FB_VALUE Boolean(bool Value) {
  FB_VALUE Out;
  Out.Kind = KIND::Boolean;
  Out.Number = Value ? 1 : 0;
  return Out;
}

FB_VALUE Number(UINT64 Value) {
  FB_VALUE Out;
  Out.Kind = KIND::Number;
  Out.Number = Value;
  return Out;
}

// Booleans count as numbers here through their stored 0 or 1, so comparisons and the conversion
// opcodes accept both kinds. Arithmetic in Binary is stricter and tests for KIND::Number itself.
bool IsNumeric(const FB_VALUE &Value) { return Value.Kind == KIND::Number || Value.Kind == KIND::Boolean; }

// -1, 0 or 1; false when the two cannot be compared.
bool Compare(const FB_VALUE &Left, const FB_VALUE &Right, int *Order) {
  // A boolean may meet a number: TRUE against 1 gives Order 0, TRUE against 2 gives -1.
  if (IsNumeric(Left) && IsNumeric(Right)) {
    *Order = Left.Number < Right.Number ? -1 : Left.Number > Right.Number ? 1 : 0;
    return true;
  }
  if (Left.Kind == KIND::String && Right.Kind == KIND::String) {
    *Order = Left.Text.compare(Right.Text);
    *Order = *Order < 0 ? -1 : *Order > 0 ? 1 : 0;
    return true;
  }
  // Buffers compare byte by byte from the start, and a buffer that is a prefix of the other is the
  // smaller: {1, 2} sorts before {1, 2, 0}.
  if (Left.Kind == KIND::Buffer && Right.Kind == KIND::Buffer) {
    *Order = Left.Bytes < Right.Bytes ? -1 : Left.Bytes > Right.Bytes ? 1 : 0;
    return true;
  }
  // Mixed kinds end here, and so do two undefined values: undefined is not even equal to
  // undefined. *Order is left unset, so callers must test the result first.
  return false;
}

// Opcodes are sorted by the operands they accept: the logical pair takes booleans, comparisons
// take whatever Compare can order, and the rest take plain numbers. A mismatch is not an error but
// an undefined value, which then travels on through the expression.
FB_VALUE Binary(UINT8 OpCode, const FB_VALUE &Left, const FB_VALUE &Right) {
  switch (OpCode) {
    case EFI_IFR_AND_OP:
    case EFI_IFR_OR_OP:
      // Both operands were evaluated before this point, so nothing is short-circuited: FALSE AND
      // undefined is undefined, not FALSE. A number is refused too, so TRUE AND 1 is undefined.
      if (Left.Kind != KIND::Boolean || Right.Kind != KIND::Boolean) {
        return FB_VALUE{};
      }
      return Boolean(OpCode == EFI_IFR_AND_OP ? (Left.Number && Right.Number) : (Left.Number || Right.Number));
    case EFI_IFR_EQUAL_OP:
    case EFI_IFR_NOT_EQUAL_OP:
    case EFI_IFR_GREATER_THAN_OP:
    case EFI_IFR_GREATER_EQUAL_OP:
    case EFI_IFR_LESS_THAN_OP:
    case EFI_IFR_LESS_EQUAL_OP: {
      int Order;
      if (!Compare(Left, Right, &Order)) {
        return FB_VALUE{};
      }
      switch (OpCode) {
        case EFI_IFR_EQUAL_OP: return Boolean(Order == 0);
        case EFI_IFR_NOT_EQUAL_OP: return Boolean(Order != 0);
        case EFI_IFR_GREATER_THAN_OP: return Boolean(Order > 0);
        case EFI_IFR_GREATER_EQUAL_OP: return Boolean(Order >= 0);
        case EFI_IFR_LESS_THAN_OP: return Boolean(Order < 0);
        default: return Boolean(Order <= 0);
      }
    }
    default:
      break;
  }
  // Unlike the comparisons, arithmetic refuses booleans: TRUE + 1 is undefined unless the
  // expression converts TRUE with EFI_IFR_TO_UINT_OP first.
  if (Left.Kind != KIND::Number || Right.Kind != KIND::Number) {
    return FB_VALUE{};
  }
  const UINT64 A = Left.Number;
  const UINT64 B = Right.Number;
  switch (OpCode) {
    // Unsigned 64-bit arithmetic wraps around: 0 - 1 gives 0xFFFFFFFFFFFFFFFF, with no sign and no
    // overflow status.
    case EFI_IFR_ADD_OP: return Number(A + B);
    case EFI_IFR_SUBTRACT_OP: return Number(A - B);
    case EFI_IFR_MULTIPLY_OP: return Number(A * B);
    case EFI_IFR_DIVIDE_OP: return B == 0 ? FB_VALUE{} : Number(A / B);
    case EFI_IFR_MODULO_OP: return B == 0 ? FB_VALUE{} : Number(A % B);
    case EFI_IFR_BITWISE_AND_OP: return Number(A & B);
    case EFI_IFR_BITWISE_OR_OP: return Number(A | B);
    // C++ leaves a shift of a 64-bit value by 64 or more undefined, so the result of shifting all
    // bits out is given explicitly: 1 << 64 is 0.
    case EFI_IFR_SHIFT_LEFT_OP: return Number(B >= 64 ? 0 : A << B);
    case EFI_IFR_SHIFT_RIGHT_OP: return Number(B >= 64 ? 0 : A >> B);
    default: return FB_VALUE{};
  }
}

}  // namespace

// The opcodes are in postfix order: operands push, operators pop their inputs and push one result.
// For 5 > 3 the stack goes [5], [5, 3], [TRUE]. *Result is written only on success.
bool EvaluateExpression(const std::vector<UINT8> &Package, size_t Begin, size_t End, UINT16 ThisQuestion,
                        const FB_QUESTION_VALUE &QuestionValue, FB_VALUE *Result, std::string *Error) {
  std::vector<FB_VALUE> Stack;
  auto Pop = [&](FB_VALUE *Value) {
    if (Stack.empty()) {
      return false;
    }
    *Value = std::move(Stack.back());
    Stack.pop_back();
    return true;
  };
  // A reference to a question that the callback cannot find gives an undefined value rather than
  // failing the whole expression.
  auto Question = [&](UINT16 Id) {
    FB_VALUE Value;
    if (!QuestionValue(Id, &Value)) {
      Value = FB_VALUE{};
    }
    return Value;
  };
  // The low seven bits of an opcode's second byte are its length and the top bit marks an opened
  // scope, so 0x83 advances by 3 bytes, not 131.
  for (size_t Offset = Begin; Offset < End; Offset += Package[Offset + 1] & 0x7F) {
    const UINT8 OpCode = Package[Offset];
    const UINT8 *Op = &Package[Offset];
    const size_t Length = Op[1] & 0x7F;
    FB_VALUE A;
    FB_VALUE B;
    FB_VALUE C;
    switch (OpCode) {
      case EFI_IFR_TRUE_OP: Stack.push_back(Boolean(true)); break;
      case EFI_IFR_FALSE_OP: Stack.push_back(Boolean(false)); break;
      case EFI_IFR_ZERO_OP: Stack.push_back(Number(0)); break;
      case EFI_IFR_ONE_OP: Stack.push_back(Number(1)); break;
      case EFI_IFR_ONES_OP: Stack.push_back(Number(~UINT64{0})); break;
      case EFI_IFR_UNDEFINED_OP: Stack.push_back(FB_VALUE{}); break;
      case EFI_IFR_UINT8_OP: Stack.push_back(Number(ReadLe(Op + 2, 1))); break;
      case EFI_IFR_UINT16_OP: Stack.push_back(Number(ReadLe(Op + 2, 2))); break;
      case EFI_IFR_UINT32_OP: Stack.push_back(Number(ReadLe(Op + 2, 4))); break;
      case EFI_IFR_UINT64_OP: Stack.push_back(Number(ReadLe(Op + 2, 8))); break;
      case EFI_IFR_QUESTION_REF1_OP: Stack.push_back(Question(static_cast<UINT16>(ReadLe(Op + 2, 2)))); break;
      case EFI_IFR_THIS_OP: Stack.push_back(Question(ThisQuestion)); break;
      case EFI_IFR_EQ_ID_VAL_OP: {
        const FB_VALUE Value = Question(static_cast<UINT16>(ReadLe(Op + 2, 2)));
        // The constant in the opcode has 16 bits but is compared with the full 64-bit value, so a
        // question holding 0x10005 does not equal 5.
        Stack.push_back(IsNumeric(Value) ? Boolean(Value.Number == ReadLe(Op + 4, 2)) : FB_VALUE{});
        break;
      }
      case EFI_IFR_EQ_ID_ID_OP:
        Stack.push_back(Binary(EFI_IFR_EQUAL_OP, Question(static_cast<UINT16>(ReadLe(Op + 2, 2))),
                               Question(static_cast<UINT16>(ReadLe(Op + 4, 2)))));
        break;
      case EFI_IFR_EQ_ID_VAL_LIST_OP: {
        const size_t Count = ReadLe(Op + 4, 2);
        // The fixed part takes 6 bytes and each list entry 2, so a Count of 3 needs a Length of at
        // least 12. This is tested before the first entry is read.
        if (Length < 6 + 2 * Count) {
          *Error = "the value list at offset " + std::to_string(Offset) + " runs past its opcode";
          return false;
        }
        const FB_VALUE Value = Question(static_cast<UINT16>(ReadLe(Op + 2, 2)));
        bool Found = false;
        for (size_t Index = 0; Index < Count; Index++) {
          Found = Found || (IsNumeric(Value) && Value.Number == ReadLe(Op + 6 + 2 * Index, 2));
        }
        // A question without a numeric value gives undefined, which is different from a numeric
        // value that is missing from the list (FALSE).
        Stack.push_back(IsNumeric(Value) ? Boolean(Found) : FB_VALUE{});
        break;
      }
      case EFI_IFR_NOT_OP:
      case EFI_IFR_BITWISE_NOT_OP:
      case EFI_IFR_TO_BOOLEAN_OP:
      case EFI_IFR_TO_UINT_OP:
      case EFI_IFR_LENGTH_OP:
      // These opcodes share one pop. All but the last push a single result; EFI_IFR_DUP_OP pushes
      // its operand back twice, so the stack grows by one.
      case EFI_IFR_DUP_OP:
        if (!Pop(&A)) {
          *Error = "the expression runs out of values at offset " + std::to_string(Offset);
          return false;
        }
        if (OpCode == EFI_IFR_NOT_OP) {
          Stack.push_back(A.Kind == KIND::Boolean ? Boolean(A.Number == 0) : FB_VALUE{});
        } else if (OpCode == EFI_IFR_BITWISE_NOT_OP) {
          Stack.push_back(A.Kind == KIND::Number ? Number(~A.Number) : FB_VALUE{});
        } else if (OpCode == EFI_IFR_TO_BOOLEAN_OP) {
          Stack.push_back(IsNumeric(A) ? Boolean(A.Number != 0) : FB_VALUE{});
        } else if (OpCode == EFI_IFR_TO_UINT_OP) {
          Stack.push_back(IsNumeric(A) ? Number(A.Number) : FB_VALUE{});
        } else if (OpCode == EFI_IFR_LENGTH_OP) {
          // A string's length is in CHAR16 units without a terminator, a buffer's in bytes: u"abc"
          // gives 3, not 6 or 8.
          Stack.push_back(A.Kind == KIND::String   ? Number(A.Text.size())
                          : A.Kind == KIND::Buffer ? Number(A.Bytes.size())
                                                   : FB_VALUE{});
        } else {
          Stack.push_back(A);
          Stack.push_back(A);
        }
        break;
      case EFI_IFR_CONDITIONAL_OP:
        // Pushed as condition, value if true, value if false.
        if (!Pop(&C) || !Pop(&B) || !Pop(&A)) {
          *Error = "the expression runs out of values at offset " + std::to_string(Offset);
          return false;
        }
        // The condition must be a boolean; a number such as 1 makes the result undefined instead
        // of choosing B.
        Stack.push_back(A.Kind != KIND::Boolean ? FB_VALUE{} : A.Number != 0 ? B : C);
        break;
      default:
        // The right operand was pushed last and comes off first. For 7 - 2 this gives B = 2 and A
        // = 7; swapping the pops would reverse subtraction, division, shifts and ordering. An
        // opcode that Binary does not know also takes two values and gives undefined.
        if (!Pop(&B) || !Pop(&A)) {
          *Error = "the expression runs out of values at offset " + std::to_string(Offset);
          return false;
        }
        Stack.push_back(Binary(OpCode, A, B));
        break;
    }
  }
  // An empty range ends with 0 values and fails here too, as do operands that no operator
  // consumed.
  if (Stack.size() != 1) {
    *Error = "the expression ends with " + std::to_string(Stack.size()) + " values instead of one";
    return false;
  }
  *Result = Stack.back();
  return true;
}

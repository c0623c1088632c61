// The message header's fields; layout in msgheader.h.
#include "wildcat/msgheader.h"

#include "platform/bytes.h"

namespace bx::wildcat {

namespace f = header_field;

// Token pasting joins the field's name to k, so each name passed in needs both an offset and a
// Capacity constant in header_field; a missing one fails to compile. The field takes Capacity + 1
// bytes, since the length byte comes first: FromName at 6 with capacity 70 ends at 76, and FromTag
// starts at 77.
#define BX_HEADER_STRING(Field)                                                            \
  std::string MessageHeader::Field() const { return GetPString(data() + f::k##Field, f::k##Field##Capacity); } \
  void MessageHeader::Set##Field(std::string_view s) { PutPString(data() + f::k##Field, f::k##Field##Capacity, s); }
// The result points into this header's own bytes without a copy, so it must not outlive the
// header, and a later setter changes what it shows.
#define BX_HEADER_VIEW(Field) \
  std::string_view MessageHeader::Field##View() const { return PStringView(data() + f::k##Field, f::k##Field##Capacity); }
// Type, Get and Put must agree in width: a 32-bit Put on a 16-bit field would overwrite the two
// bytes after it.
#define BX_HEADER_NUMBER(Field, Type, Get, Put)                                  \
  Type MessageHeader::Field() const { return Get(data() + f::k##Field); } \
  void MessageHeader::Set##Field(Type v) { Put(data() + f::k##Field, v); }

// The f:: in the macro matters here: header_field's kHeaderMagic is the offset 0, while the
// constant of the same name in wildcat is the magic value itself.
BX_HEADER_NUMBER(HeaderMagic, int32_t, GetI32, PutI32)
BX_HEADER_NUMBER(MessageNumber, uint16_t, GetU16, PutU16)
BX_HEADER_STRING(FromName)
BX_HEADER_STRING(FromTag)
BX_HEADER_STRING(ToName)
BX_HEADER_STRING(ToTag)
BX_HEADER_STRING(Subject)
BX_HEADER_STRING(AttachName)
BX_HEADER_STRING(AttachSourceName)
BX_HEADER_VIEW(FromName)
BX_HEADER_VIEW(ToName)
BX_HEADER_VIEW(Subject)
BX_HEADER_VIEW(AttachName)
BX_HEADER_VIEW(AttachSourceName)
BX_HEADER_NUMBER(FromUserId, int32_t, GetI32, PutI32)
BX_HEADER_NUMBER(ToUserId, int32_t, GetI32, PutI32)
BX_HEADER_NUMBER(WrittenDate, uint16_t, GetU16, PutU16)
BX_HEADER_NUMBER(WrittenTime, int32_t, GetI32, PutI32)
BX_HEADER_NUMBER(MessageFlags, uint16_t, GetU16, PutU16)
BX_HEADER_NUMBER(TextLength, uint16_t, GetU16, PutU16)
BX_HEADER_NUMBER(PrevToUser, uint16_t, GetU16, PutU16)
BX_HEADER_NUMBER(NextToUser, uint16_t, GetU16, PutU16)
BX_HEADER_NUMBER(NetMailFlags, uint16_t, GetU16, PutU16)

#undef BX_HEADER_STRING
#undef BX_HEADER_VIEW
#undef BX_HEADER_NUMBER

NetAddress MessageHeader::FromAddress() const { return GetNetAddress(data() + f::kFromAddress); }
// Fills bytes 274 to 281, right up to ToAddress at 282.
void MessageHeader::SetFromAddress(const NetAddress& a) { PutNetAddress(data() + f::kFromAddress, a); }
NetAddress MessageHeader::ToAddress() const { return GetNetAddress(data() + f::kToAddress); }
void MessageHeader::SetToAddress(const NetAddress& a) { PutNetAddress(data() + f::kToAddress, a); }

}  // namespace bx::wildcat

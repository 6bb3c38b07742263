/*
 * Maps error numbers to symbolic names for the host's status lines: host_errno_name drops the sign
 * and searches the fixed table in order, answering "E?" for any number it lacks.
 */
#include "host_api.h"

namespace {

struct errno_name {
    int number;
    const char* name;
};

// The numbers modules and the host report, with the values of the host platform (i386).
constexpr errno_name errno_names[] = {
    {1, "EPERM"},          {2, "ENOENT"},        {3, "ESRCH"},
    {4, "EINTR"},          {5, "EIO"},           {6, "ENXIO"},
    {7, "E2BIG"},          {8, "ENOEXEC"},       {9, "EBADF"},
    {11, "EAGAIN"},        {12, "ENOMEM"},       {13, "EACCES"},
    {14, "EFAULT"},        {16, "EBUSY"},        {17, "EEXIST"},
    {19, "ENODEV"},        {20, "ENOTDIR"},      {21, "EISDIR"},
    {22, "EINVAL"},        {23, "ENFILE"},       {24, "EMFILE"},
    {27, "EFBIG"},         {28, "ENOSPC"},       {34, "ERANGE"},
    {36, "ENAMETOOLONG"},  {38, "ENOSYS"},       {40, "ELOOP"},
    {61, "ENODATA"},       {74, "EBADMSG"},      {75, "EOVERFLOW"},
    {95, "EOPNOTSUPP"},    {98, "EADDRINUSE"},   {99, "EADDRNOTAVAIL"},
    {100, "ENETDOWN"},     {105, "ENOBUFS"},     {110, "ETIMEDOUT"},
    {126, "ENOKEY"},       {127, "EKEYEXPIRED"}, {128, "EKEYREVOKED"},
    {129, "EKEYREJECTED"},
};

}  // namespace

const char* host_errno_name(int err) {
    // Both -17 and 17 become 17, so negative module returns and positive errno values look up
    // alike.
    if (err < 0) err = -err;
    for (const errno_name& e : errno_names)
        if (e.number == err) return e.name;
    // Numbers missing from the table, such as 10 or 35, end here.
    return "E?";
}

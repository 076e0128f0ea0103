/*
 * Builds the error value reporting that the user cancelled a share.
 */
#include "platform/share/ShareService.h"

namespace brevold {

ShareError userCancelledShareError() { return ShareError{kCocoaErrorDomain, kCocoaUserCancelledCode, "cancelled"}; }

} // namespace brevold

// The statistical eye's contours at the final codes, handed to a plot's
// child forked before the run has them: the eye's child draws the rest of
// the eye while the parent runs the statistical flow at those codes, and
// waits for them only where it draws them.
#ifndef AMI_LINK_CONTOUR_FEED_H
#define AMI_LINK_CONTOUR_FEED_H

#include <vector>

#include "link/eye.h"

namespace ami_link {

class ContourFeed {
  public:
    // A connected pair of sockets, made before the fork; when it cannot be
    // made, valid() is false and the eye is drawn once the run has them.
    ContourFeed();
    ~ContourFeed();
    ContourFeed(const ContourFeed &) = delete;
    ContourFeed &operator=(const ContourFeed &) = delete;

    bool valid() const { return send_ >= 0 && receive_ >= 0; }

    // In the child: the contours once the parent sent them, exactly as
    // they were; throws when they never come whole (the parent gave up on
    // the child and the plot is drawn in process).
    const std::vector<BerContour> &receive();

    // In the parent, once: false when the child is gone or the contours
    // could not be written whole.
    bool send(const std::vector<BerContour> &contours);
    // The parent's end closed in the child, the child's in the parent.
    void child_side();
    void parent_side();

    bool sent() const { return sent_; }

  private:
    int send_ = -1, receive_ = -1;
    bool sent_ = false, received_ = false;
    std::vector<BerContour> contours_;
};

} // namespace ami_link

#endif

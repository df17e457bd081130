// What a plot's child forked before the run has it is handed later: the
// statistical eye's contours at the final codes, for the eye's child, which
// draws the rest of the eye while the parent runs the statistical flow at
// those codes; the receiver's final codes, for the frequency plot's child,
// which works out the rest of its curves during the time domain; the
// receiver's reports, for the adaptation plot's child, which sets up its
// fonts then. Each child waits for its message only where it needs it.
#ifndef AMI_LINK_CONTOUR_FEED_H
#define AMI_LINK_CONTOUR_FEED_H

#include <cstddef>
#include <vector>

#include "link/eye.h"
#include "link/report/report.h"

namespace ami_link {

// One message from the parent to a child, over a connected pair of
// sockets made before the fork: its byte count, then its bytes.
class PlotFeed {
  public:
    // When the pair cannot be made, valid() is false and the plot is drawn
    // once the run has what it needs.
    PlotFeed();
    ~PlotFeed();
    PlotFeed(const PlotFeed &) = delete;
    PlotFeed &operator=(const PlotFeed &) = delete;

    bool valid() const { return send_ >= 0 && receive_ >= 0; }
    // The parent's end closed in the child, the child's in the parent.
    void child_side();
    void parent_side();
    bool sent() const { return sent_; }

  protected:
    // In the parent, once: false when the child is gone or the message
    // could not be written whole. A message larger than the pair holds
    // asks for room for all of it, so that the parent need not wait for
    // the child to read it (where the system grants that much).
    bool send_message(const std::vector<char> &body);
    // In the child, once: the message as sent; throws when it never comes
    // whole (the parent gave up on the child and the plot is drawn in
    // process).
    std::vector<char> receive_message();

  private:
    int send_ = -1, receive_ = -1;
    bool sent_ = false;
};

// The final codes' contours, exactly as they were: the child's eye is the
// one the parent would draw, bit for bit.
class ContourFeed : public PlotFeed {
  public:
    bool send(const std::vector<BerContour> &contours);
    // Once received, the same again without a read (the PNG's eye after
    // the SVG's).
    const std::vector<BerContour> &receive();

  private:
    bool received_ = false;
    std::vector<BerContour> contours_;
};

// The receiver's filter at the final codes, for the frequency plot.
class FinalFilterFeed : public PlotFeed {
  public:
    bool send(const FinalFilterSetting &final);
    FinalFilterSetting receive();
};

// The receiver's reports as the time domain kept them, every field.
class AdaptationFeed : public PlotFeed {
  public:
    bool send(const std::vector<AdaptationPoint> &points);
    std::vector<AdaptationPoint> receive();
};

} // namespace ami_link

#endif

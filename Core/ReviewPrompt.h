#pragma once

#include <QString>

namespace corvane {

// Counts successful connections and, from the tenth on, asks the store for a review once per
// application version. Only store installs take part. State lives in the user defaults under
// "reviewPrompt.successfulConnections" and "reviewPrompt.askedVersion". Main thread only.
class ReviewPrompt {
 public:
  ReviewPrompt() = delete;

  static bool isAppStoreBuild();
  // Called when a session reaches the connected state for the first time in its life.
  static void noteSuccessfulConnection();
  // The same with an explicit application version in place of the running one.
  static void noteSuccessfulConnection(const QString& appVersion);

  static constexpr int connectionsBeforeAsking = 10;
};

}  // namespace corvane

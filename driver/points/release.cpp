// SPDX-License-Identifier: MIT
// Release of the point model: the four tables, the three rings and their index. A ring may be open
// (its build was cut short by a failed allocation); its chain then ends in null.
#include <stdlib.h>

#include "points/points.h"
#include "points/points_private.h"

// The head goes last, so the walk only ever compares with a node still allocated.
static void pts_release_ring(kz_s_group_t **head) {
  if (*head == nullptr) return;
  kz_s_group_t *node = (*head)->pNext;
  while (node != nullptr && node != *head) {
    kz_s_group_t *next = node->pNext;
    free(node);
    node = next;
  }
  free(*head);
  *head = nullptr;
}

KZ_S_EXPORT void kz_s_free(kz_s_chan_t *chan) {
  if (chan == nullptr) return;
  pts_release_index(chan);
  pts_release_tables(chan);
  pts_release_ring(&chan->pYcGroupRing);
  pts_release_ring(&chan->pYxGroupRing);
  pts_release_ring(&chan->pDdGroupRing);
}

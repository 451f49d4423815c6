// page_bridge
